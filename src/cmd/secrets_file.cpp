#include "cmd/secrets_file.h"

#include <algorithm>
#include <utility>

#include "utils/base/text.h"
#include "utils/fs/file.h"

namespace tarrow::cmd {

namespace {

// The whole text of a regular file or a pipe (`--env-file <(cmd)`, /dev/stdin), refused at its
// first NUL byte, overlong line or byte beyond the size limit.
Result<std::string> readSecretsText(const std::string& path) {
  auto text = utils::ReadRegularFile(path, {.text = true,
                                            .maxLineBytes = kMaxSecretsLineBytes,
                                            .maxBytes = kMaxSecretsFileBytes,
                                            .pipes = true});
  if (text.ok()) return text;
  const std::string shown = path == kStandardInputPath ? "standard input" : path;
  if (text.error().kind() == ErrorKind::NotRegularFile) {
    return Error(shown + " is not a regular file");
  }
  if (text.error().kind() == ErrorKind::TooLarge) {
    static_assert(kMaxSecretsFileBytes == size_t{64} << 20, "the message names the limit");
    return Error(shown + " is larger than 64 MiB");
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

Result<std::vector<model::SecretRequest>> loadSecretsFromFile(
    const std::string& path, std::vector<model::SecretRequest> before) {
  const auto text = readSecretsText(path);
  if (!text.ok()) return text.error().Wrap("failed to read file");

  // Taken line by line, and the entries' room reserved once: a file of many tiny entries costs
  // one list of them, not that and the lines and the list's old copy while it grows.
  const std::string_view all = text.value();
  std::vector<model::SecretRequest> secrets = std::move(before);
  secrets.reserve(secrets.size() + static_cast<size_t>(std::count(all.begin(), all.end(), '=')));
  size_t number = 0;
  for (size_t start = 0; start <= all.size();) {
    const size_t end = std::min(all.find('\n', start), all.size());
    const std::string_view raw = all.substr(start, end - start);
    start = end + 1;
    ++number;  // every line counts, skipped ones too, so the number matches an editor's
    const std::string_view line = utils::TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::optional<SecretPair> pair = splitSecretPair(line);
    if (!pair) {
      // Only the number: a line without "=" in a secrets file is most often a piece of a value
      // (a key over several lines), which is never shown.
      return Error("invalid format on line " + std::to_string(number) + " (expected NAME=VALUE)");
    }
    if (isReservedSecret(pair->name)) {
      return Error("cannot set " + reservedSecretMessage(pair->name));
    }
    secrets.push_back({std::string(pair->name), std::string(unquote(pair->value))});
  }
  return secrets;
}

}  // namespace tarrow::cmd
