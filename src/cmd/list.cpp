#include <memory>

#include "cmd/commands.h"

namespace tarrow::cmd {

namespace {

int runList(cli::Command& cmd, const std::vector<std::string>& args, utils::IO& io) {
  (void)cmd;
  (void)args;
  return notImplemented(io);
}

}  // namespace

void registerList(cli::Command& root) {
  auto c = std::make_unique<cli::Command>();
  c->use = "list";
  c->shortDesc = "List all Edge Functions";
  c->longDesc =
      "Retrieve the list of all deployed Edge Functions from Korvanta.\n\n"
      "Displays detailed information for each function, including ID, slug, name, status, etc.";
  c->example =
      "  # List all functions\n"
      "  tarrow list\n"
      "\n"
      "  # List with full configuration\n"
      "  tarrow list -k YOUR_KEY -u YOUR_URL";
  c->run = runList;
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
