#include <memory>

#include "cmd/commands.h"

namespace tarrow::cmd {

namespace {

int runSecretsSet(cli::Command& cmd, const std::vector<std::string>& args, utils::IO& io) {
  (void)cmd;
  (void)args;
  return notImplemented(io);
}

}  // namespace

void registerSecretsSet(cli::Command& root) {
  auto c = std::make_unique<cli::Command>();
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
  c->run = runSecretsSet;
  c->TextFlag("env-file", 0, "", "Path to file containing environment variables (NAME=VALUE format)");
  childNamed(root, "secrets").AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
