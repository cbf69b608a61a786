#include <memory>

#include "cmd/commands.h"

namespace tarrow::cmd {

namespace {

int runDeploy(cli::Command& cmd, const std::vector<std::string>& args, utils::IO& io) {
  (void)cmd;
  (void)args;
  return notImplemented(io);
}

}  // namespace

void registerDeploy(cli::Command& root) {
  auto c = std::make_unique<cli::Command>();
  c->use = "deploy <function-name>";
  c->shortDesc = "Deploy an Edge Function";
  c->longDesc =
      "Deploy an Edge Function to Korvanta.\n\n"
      "By default, looks for functions in korvanta/functions/<function-name> directory.\n"
      "You can override the directory using the -d flag.";
  c->example =
      "  # Deploy a function from korvanta/functions/hello-world\n"
      "  tarrow deploy hello-world\n"
      "\n"
      "  # Deploy with a custom name\n"
      "  tarrow deploy hello-world -n \"My Hello Function\"\n"
      "\n"
      "  # Deploy from a custom directory\n"
      "  tarrow deploy my-function -d ./custom/path\n"
      "\n"
      "  # Deploy with JWT verification disabled\n"
      "  tarrow deploy my-function --no-verify-jwt\n"
      "\n"
      "  # Specify full configuration\n"
      "  tarrow deploy my-function -k YOUR_KEY -u YOUR_URL";
  c->args = {cli::ArgsRule::Exact, 1};
  c->run = runDeploy;
  c->TextFlag("dir", 'd', "",
              "Directory containing function files (default: korvanta/functions/<function-name>)");
  c->TextFlag("name", 'n', "", "Function display name");
  c->SwitchFlag("no-verify-jwt", 0, "Disable JWT verification for the function");
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
