#include <memory>
#include <optional>

#include "client/secrets.h"
#include "cmd/commands.h"
#include "cmd/manual.h"
#include "cmd/secrets_change.h"
#include "cmd/secrets_file.h"
#include "cmd/secrets_set.h"

namespace tarrow::cmd {

int runSecretsSet(const SecretsSetOptions& opts, const std::vector<std::string>& pairs,
                  utils::Context& ctx) {
  utils::IO& io = ctx.io;
  // Everything is gathered and checked before the settings are looked at and before anything is
  // sent: either every secret goes out in one request, or none does.
  std::vector<model::SecretRequest> secrets;
  for (const std::string& arg : pairs) {
    const std::optional<SecretPair> pair = splitSecretPair(arg);
    if (!pair) {
      io.out << "❌ Invalid format: " << arg << " (expected NAME=VALUE)\n";
      return 1;
    }
    if (isReservedSecret(pair->name)) {
      io.out << "❌ Cannot set " << reservedSecretMessage(pair->name) << "\n";
      return 1;
    }
    // Quotes that reach us inside an argument are the user's own (the shell has had its turn).
    secrets.push_back({std::string(pair->name), std::string(pair->value)});
  }

  const std::string& envFile = opts.envFile;
  if (!envFile.empty()) {
    auto fromFile = loadSecretsFromFile(envFile == "-" ? kStandardInputPath : ctx.Path(envFile),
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

  return sendSecretsChange(
      cfg.value(), "set", "set",
      [&](client::SecretsClient& client) { return client.CreateSecrets(secrets); }, ctx);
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
  c->manual = instanceManual(/*bodies=*/false);
  c->manual.files.push_back(secretsFile());
  c->manual.notes =
      "Values given as NAME=VALUE on the command line land in the shell's history (and, while "
      "the command runs, are visible to other users of the machine in its process list). "
      "--env-file keeps them out of both, and --env-file - reads them from standard input, from "
      "a password manager or another program, without a file.\n\n" +
      c->manual.notes;
  c->manual.examples =
      "  # Read the secrets from a password manager, never written to a file or the history\n"
      "  pass show prod-env | tarrow secrets set --env-file -";
  childNamed(root, "secrets").AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
