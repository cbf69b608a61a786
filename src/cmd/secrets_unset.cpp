#include <memory>

#include "cmd/commands.h"

namespace tarrow::cmd {

namespace {

int runSecretsUnset(cli::Command& cmd, const std::vector<std::string>& args, utils::IO& io) {
  (void)cmd;
  (void)args;
  return notImplemented(io);
}

}  // namespace

void registerSecretsUnset(cli::Command& root) {
  auto c = std::make_unique<cli::Command>();
  c->use = "unset [NAME...]";
  c->shortDesc = "Delete one or more secrets";
  c->longDesc =
      "Delete one or more secrets from your Edge Functions.\n\n"
      "Specify one or more secret names to delete.";
  c->example =
      "  # Delete a single secret\n"
      "  tarrow secrets unset DATABASE_URL\n"
      "\n"
      "  # Delete multiple secrets\n"
      "  tarrow secrets unset API_KEY API_SECRET DATABASE_URL";
  c->args = {cli::ArgsRule::AtLeast, 1};
  c->run = runSecretsUnset;
  childNamed(root, "secrets").AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
