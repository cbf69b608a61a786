#include <algorithm>
#include <memory>
#include <string_view>

#include "client/secrets.h"
#include "cmd/commands.h"
#include "cmd/indicator.h"
#include "cmd/manual.h"
#include "cmd/secrets_file.h"
#include "utils/base/text.h"
#include "utils/fs/file.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

namespace {

constexpr std::string_view kReservedPrefix = "KORVANTA_";
// Where `--env-file -` reads from, as most tools take "-"; a file named "-" is "./-".
const std::string kStandardInput = "/dev/stdin";

// Case-sensitive: korvanta_url is an ordinary name.
bool isReserved(std::string_view name) {
  return name.substr(0, kReservedPrefix.size()) == kReservedPrefix;
}

std::string reservedMessage(std::string_view name) {
  return "secret '" + std::string(name) + "': secrets starting with 'KORVANTA_' are reserved";
}

// The whole text of a regular file or a pipe (`--env-file <(cmd)`, /dev/stdin), refused at its
// first NUL byte, overlong line or byte beyond the size limit.
Result<std::string> readSecretsText(const std::string& path) {
  auto text = utils::ReadRegularFile(path, {.text = true,
                                            .maxLineBytes = kMaxSecretsLineBytes,
                                            .maxBytes = kMaxSecretsFileBytes,
                                            .pipes = true});
  if (text.ok()) return text;
  const std::string shown = path == kStandardInput ? "standard input" : path;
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

int runSecretsSet(const SecretsSetOptions& opts, const std::vector<std::string>& pairs,
                  utils::Context& ctx) {
  utils::IO& io = ctx.io;
  // Everything is gathered and checked before the settings are looked at and before anything is
  // sent: either every secret goes out in one request, or none does.
  std::vector<model::SecretRequest> secrets;
  for (const std::string& arg : pairs) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      io.out << "❌ Invalid format: " << arg << " (expected NAME=VALUE)\n";
      return 1;
    }
    const std::string_view name = utils::TrimSpace(std::string_view(arg).substr(0, eq));
    if (isReserved(name)) {
      io.out << "❌ Cannot set " << reservedMessage(name) << "\n";
      return 1;
    }
    // Quotes that reach us inside an argument are the user's own (the shell has had its turn).
    const std::string_view value = utils::TrimSpace(std::string_view(arg).substr(eq + 1));
    secrets.push_back({std::string(name), std::string(value)});
  }

  const std::string& envFile = opts.envFile;
  if (!envFile.empty()) {
    auto fromFile = loadSecretsFromFile(envFile == "-" ? kStandardInput : ctx.Path(envFile),
                                        std::move(secrets));
    if (!fromFile.ok()) {
      io.out << "❌ Failed to load secrets from file: " << fromFile.error().text() << "\n";
      return 1;
    }
    secrets = std::move(fromFile).value();
  }

  if (secrets.empty()) {
    io.out << "❌ No secrets provided. Use NAME=VALUE or --env-file\n";
    return 1;
  }
  if (Status checked = client::CheckSecretText(secrets); !checked.ok()) {
    io.out << "❌ Failed to set secrets: "
           << checked.error().Wrap("failed to serialize secrets").text() << "\n";
    return 1;
  }

  const auto cfg = loadSettings(*opts.connection, ctx);
  if (!cfg) return 1;

  // Names only: a value is never shown.
  io.out << "🔐 Setting " << secrets.size() << " secret(s):\n";
  for (const auto& s : secrets) io.out << "   - " << s.Name << "\n";

  const WaitingIndicator waiting(ctx);
  const client::Triple response =
      client::NewSecretsClient(ctx.env, cfg.value().APIKey, cfg.value().APIUrl)
          .CreateSecrets(secrets);
  if (!response.result.ok()) {
    io.out << "❌ Failed to set secrets: "
           << utils::InstanceText(io.out)(response.result.error().text()) << "\n";
    HintAfterRequest(io, cfg.value(), response.status);
    return 1;
  }
  if (response.status != 200 && response.status != 201) {
    io.out << "❌ Failed to set secrets (status " << response.status << ")\n"
           << utils::InstanceText(io.out)(response.body) << "\n";
    HintAfterRequest(io, cfg.value(), response.status);
    return 1;
  }
  io.out << "✅ Secrets set successfully!\n";
  return 0;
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
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      // Only the number: a line without "=" in a secrets file is most often a piece of a value
      // (a key over several lines), which is never shown.
      return Error("invalid format on line " + std::to_string(number) + " (expected NAME=VALUE)");
    }
    const std::string_view name = utils::TrimSpace(line.substr(0, eq));
    if (isReserved(name)) return Error("cannot set " + reservedMessage(name));
    const std::string_view value = unquote(utils::TrimSpace(line.substr(eq + 1)));
    secrets.push_back({std::string(name), std::string(value)});
  }
  return secrets;
}

void registerSecretsSet(cli::Command& root, const ConnectionFlags& connection) {
  auto opts = std::make_shared<SecretsSetOptions>();
  opts->connection = &connection;
  auto c = std::make_unique<cli::Command>();
  c->Keep(opts);  // the flags are bound to it, whatever becomes of the handler
  c->use = "set [NAME=VALUE...]";
  c->shortDesc = "Set one or more secrets";
  c->longDesc =
      "Set one or more secrets for your Edge Functions.\n\n"
      "You can specify secrets directly as NAME=VALUE pairs or load them from a file using "
      "--env-file.";
  c->example =
      "  # Set a single secret\n"
      "  tarrow secrets set DATABASE_URL=postgres://user:pass@localhost:5432/db\n"
      "\n"
      "  # Set multiple secrets\n"
      "  tarrow secrets set API_KEY=abc123 API_SECRET=xyz789\n"
      "\n"
      "  # Load secrets from a file\n"
      "  tarrow secrets set --env-file .env.production\n"
      "\n"
      "  # Combine both methods\n"
      "  tarrow secrets set API_KEY=abc123 --env-file .env.production";
  c->run = [opts](cli::Command&, const std::vector<std::string>& args, utils::Context& ctx) {
    return runSecretsSet(*opts, args, ctx);
  };
  c->TextFlag(&opts->envFile, "env-file", 0, "",
              "Path to file containing environment variables (NAME=VALUE format)");
  c->manual = instanceManual();
  c->manual.files.push_back(secretsFile());
  childNamed(root, "secrets").AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
