#include "cmd/secrets_file.h"

#include "utils/base/text.h"
#include "utils/fs/file.h"

namespace tarrow::cmd {

namespace {

// The whole text of a regular file or a pipe (`--env-file <(cmd)`, /dev/stdin), refused at its
// first NUL byte or overlong line.
Result<std::string> readSecretsText(const std::string& path) {
  auto text = utils::ReadRegularFile(
      path, {.text = true, .maxLineBytes = kMaxSecretsLineBytes, .pipes = true});
  if (!text.ok() && text.error().kind() == ErrorKind::NotRegularFile) {
    return Error((path == kStandardInputPath ? "standard input" : path) + " is not a regular file");
  }
  return text;
}

// One pair of enclosing quotes, double or single, comes off; nothing inside is interpreted.
std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == '"' || value.front() == '\'')) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::optional<SecretPair> splitSecretPair(std::string_view text) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return SecretPair{utils::TrimSpace(text.substr(0, eq)), utils::TrimSpace(text.substr(eq + 1))};
}

bool isReservedSecret(std::string_view name) {
  constexpr std::string_view kReservedPrefix = "KORVANTA_";
  return name.substr(0, kReservedPrefix.size()) == kReservedPrefix;
}

std::string reservedSecretMessage(std::string_view name) {
  return "secret '" + std::string(name) + "': secrets starting with 'KORVANTA_' are reserved";
}

Result<std::vector<model::SecretRequest>> loadSecretsFromFile(const std::string& path) {
  const auto text = readSecretsText(path);
  if (!text.ok()) return text.error().Wrap("failed to read file");

  std::vector<model::SecretRequest> secrets;
  size_t number = 0;
  for (const std::string_view raw : utils::Split(text.value(), '\n')) {
    ++number;  // every line counts, skipped ones too, so the number matches an editor's
    const std::string_view line = utils::TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::optional<SecretPair> pair = splitSecretPair(line);
    if (!pair) {
      // Only the number: a line without "=" in a secrets file is most often a piece of a value
      // (a key over several lines), which is never shown.
      return Error("invalid format on line " + std::to_string(number) + " (expected NAME=VALUE)");
    }
    if (isReservedSecret(pair->name))
      return Error("cannot set " + reservedSecretMessage(pair->name));
    secrets.push_back({std::string(pair->name), std::string(unquote(pair->value))});
  }
  return secrets;
}

}  // namespace tarrow::cmd
