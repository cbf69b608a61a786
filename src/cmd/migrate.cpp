#include <memory>

#include "cmd/commands.h"

namespace tarrow::cmd {

namespace {

int runMigrate(cli::Command& cmd, const std::vector<std::string>& args, utils::IO& io) {
  (void)cmd;
  (void)args;
  return notImplemented(io);
}

}  // namespace

void registerMigrate(cli::Command& root) {
  auto c = std::make_unique<cli::Command>();
  c->use = "migrate";
  c->shortDesc = "Migrate functions from Korvanta cloud to self-hosted instance";
  c->longDesc =
      "Download Edge Functions from Korvanta official cloud service,\n"
      "then deploy to self-hosted Korvanta instance.\n\n"
      "This command will:\n"
      "1. Use Management API to list and download functions (requires Personal Access Token)\n"
      "2. Automatically detect index.ts as entrypoint\n"
      "3. Deploy to target self-hosted instance\n\n"
      "Supports migrating a single function or all functions.\n\n"
      "Prerequisites:\n"
      "- Source project's Project Ref + Personal Access Token\n"
      "- Target instance's service_role API key\n"
      "- Deno installed locally (for parsing ESZIP format)";
  c->example =
      "  # Migrate all functions\n"
      "  tarrow migrate --all \\\n"
      "    --source-ref abcdefghijklmnop \\\n"
      "    --source-token YOUR_ACCESS_TOKEN \\\n"
      "    --target-key YOUR_TARGET_KEY --target-url https://functions.example.com\n"
      "\n"
      "  # Migrate single function\n"
      "  tarrow migrate -s my-function \\\n"
      "    --source-ref abcdefghijklmnop \\\n"
      "    --source-token YOUR_ACCESS_TOKEN \\\n"
      "    --target-key YOUR_TARGET_KEY --target-url https://functions.example.com";
  c->run = runMigrate;
  c->TextFlag("slug", 's', "", "Function slug (mutually exclusive with --all)");
  c->SwitchFlag("all", 0, "Migrate all functions (mutually exclusive with -s)");
  c->TextFlag("source-ref", 0, "", "Source project's Project Reference ID (required)");
  c->TextFlag("source-token", 0, "", "Personal Access Token (required)");
  c->TextFlag("target-key", 0, "", "Target instance's API Key (required)");
  c->TextFlag("target-url", 0, "", "Target instance's URL (required)");
  c->TextFlag("name", 'n', "", "Function display name (only for single function)");
  c->MarkRequired("source-ref");
  c->MarkRequired("source-token");
  c->MarkRequired("target-key");
  c->MarkRequired("target-url");
  c->MarkOneRequired({"slug", "all"});
  c->MarkMutuallyExclusive({"slug", "all"});
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
