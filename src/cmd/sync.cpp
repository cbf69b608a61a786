#include <memory>

#include "cmd/commands.h"

namespace tarrow::cmd {

namespace {

int runSync(cli::Command& cmd, const std::vector<std::string>& args, utils::IO& io) {
  (void)cmd;
  (void)args;
  return notImplemented(io);
}

}  // namespace

void registerSync(cli::Command& root) {
  auto c = std::make_unique<cli::Command>();
  c->use = "sync";
  c->shortDesc = "Sync functions between self-hosted instances";
  c->longDesc =
      "Sync Edge Functions from one self-hosted Korvanta instance to another.\n\n"
      "This command will:\n"
      "1. List and download functions from source self-hosted instance\n"
      "2. Automatically detect index.ts as entrypoint\n"
      "3. Deploy to target self-hosted instance\n\n"
      "Supports syncing a single function or all functions.\n\n"
      "Prerequisites:\n"
      "- Source instance's service_role API key and URL\n"
      "- Target instance's service_role API key and URL\n"
      "- Deno installed locally (for parsing ESZIP format)";
  c->example =
      "  # Sync all functions\n"
      "  tarrow sync --all \\\n"
      "    --source-key YOUR_SOURCE_KEY --source-url https://source.example.com \\\n"
      "    --target-key YOUR_TARGET_KEY --target-url https://target.example.com\n"
      "\n"
      "  # Sync single function\n"
      "  tarrow sync -s my-function \\\n"
      "    --source-key YOUR_SOURCE_KEY --source-url https://source.example.com \\\n"
      "    --target-key YOUR_TARGET_KEY --target-url https://target.example.com\n"
      "\n"
      "  # Sync with custom name\n"
      "  tarrow sync -s my-function \\\n"
      "    --source-key YOUR_SOURCE_KEY --source-url https://source.example.com \\\n"
      "    --target-key YOUR_TARGET_KEY --target-url https://target.example.com \\\n"
      "    --name new-function-name";
  c->run = runSync;
  c->TextFlag("slug", 's', "", "Function slug (mutually exclusive with --all)");
  c->SwitchFlag("all", 0, "Sync all functions (mutually exclusive with -s)");
  c->TextFlag("source-key", 0, "", "Source instance's service_role API Key (required)");
  c->TextFlag("source-url", 0, "", "Source instance's URL (required)");
  c->TextFlag("target-key", 0, "", "Target instance's API Key (required)");
  c->TextFlag("target-url", 0, "", "Target instance's URL (required)");
  c->TextFlag("name", 'n', "", "Function display name (only for single function)");
  c->MarkRequired("source-key");
  c->MarkRequired("source-url");
  c->MarkRequired("target-key");
  c->MarkRequired("target-url");
  c->MarkOneRequired({"slug", "all"});
  c->MarkMutuallyExclusive({"slug", "all"});
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
