#include <memory>

#include "cmd/commands.h"

namespace tarrow::cmd {

void registerSecrets(cli::Command& root) {
  auto c = std::make_unique<cli::Command>();
  c->use = "secrets";
  c->shortDesc = "Manage Edge Function secrets";
  c->longDesc =
      "Manage secrets for your Korvanta Edge Functions.\n"
      "\t\n"
      "Secrets are encrypted environment variables that are available to your functions at "
      "runtime.";
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
