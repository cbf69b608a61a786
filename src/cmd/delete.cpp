#include <memory>

#include "cmd/commands.h"

namespace tarrow::cmd {

namespace {

int runDelete(cli::Command& cmd, const std::vector<std::string>& args, utils::IO& io) {
  (void)cmd;
  (void)args;
  return notImplemented(io);
}

}  // namespace

void registerDelete(cli::Command& root) {
  auto c = std::make_unique<cli::Command>();
  c->use = "delete";
  c->shortDesc = "Delete an Edge Function";
  c->longDesc =
      "Delete a deployed Edge Function from Korvanta.\n\n"
      "Only requires specifying the function's slug identifier.";
  c->example =
      "  # Delete a function\n"
      "  tarrow delete -s my-function\n"
      "\n"
      "  # Delete with full configuration\n"
      "  tarrow delete -s my-function -k YOUR_KEY -u YOUR_URL";
  c->run = runDelete;
  c->TextFlag("slug", 's', "", "Function slug (required)");
  c->MarkRequired("slug");
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
