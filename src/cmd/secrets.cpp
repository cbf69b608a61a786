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
  // Only its subcommands read settings and send requests; their pages tell what.
  c->manual.exitStatus =
      "0: it shows its help, which lists its subcommands, whatever words follow; 1 when the "
      "command line is wrong (an unknown flag).";
  c->manual.examples =
      "  # Set, list and remove secrets\n"
      "  tarrow secrets set API_KEY=abc123\n"
      "  tarrow secrets list\n"
      "  tarrow secrets unset API_KEY";
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
