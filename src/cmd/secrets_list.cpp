#include <memory>

#include "cmd/commands.h"

namespace tarrow::cmd {

namespace {

int runSecretsList(cli::Command& cmd, const std::vector<std::string>& args, utils::IO& io) {
  (void)cmd;
  (void)args;
  return notImplemented(io);
}

}  // namespace

void registerSecretsList(cli::Command& root) {
  auto c = std::make_unique<cli::Command>();
  c->use = "list";
  c->shortDesc = "List all secrets";
  c->longDesc =
      "List all secrets for your Edge Functions.\n\n"
      "Note: Secret values are displayed as SHA256 hashes for security purposes.";
  c->example =
      "  # List all secrets\n"
      "  tarrow secrets list";
  c->run = runSecretsList;
  childNamed(root, "secrets").AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
