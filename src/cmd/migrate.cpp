#include <memory>
#include <utility>

#include "client/download.h"
#include "client/management.h"
#include "cmd/commands.h"
#include "cmd/indicator.h"
#include "cmd/transfer.h"

namespace tarrow::cmd {

namespace {

constexpr const char* kDenoTip =
    "Tip: Please ensure Deno is installed locally (https://deno.com)\n";

// The source side of a migration: a cloud project, read through the management API at
// managementBase with a personal access token.
TransferSource cloudSource(const utils::Environment& env, const std::string& managementBase,
                           const std::string& projectRef, const std::string& token) {
  TransferSource source;
  source.wording = {
      .banner = "🚀 Starting Edge Functions migration\n   Source project: " + projectRef +
                " (Korvanta Cloud)\n",
      .stepOneAll = "📋 Step 1/3: Getting all functions list...\n",
      .stepOneSingle = "📋 Step 1/3: Preparing to migrate single function...\n",
      .stepTwo = "\n📥 Step 2/3: Downloading functions...\n",
      .completed = "🎉 Migration completed!\n",
      .partial = "⚠️  Migration partially completed\n",
      .details = "\n📋 Migration Details:\n",
      .closingSource = "\n   Source: " + projectRef + " (Korvanta Cloud)\n",
  };
  source.list = [env, managementBase, projectRef, token] {
    return client::NewManagementClient(env, token,
                                       client::ManagementListURL(managementBase, projectRef))
        .Get();
  };
  source.afterFailedList = [](int status, std::ostream& out) {
    if (status != 401) return;
    out << "\nTip: Please ensure you are using a valid Personal Access Token\n"
        << "Create at: Korvanta Dashboard > Account > Access Tokens\n";
  };
  source.decodeSlugs = client::DecodeProjectSlugs;
  source.fetch = [env, managementBase, projectRef, token](const std::string& slug,
                                                          client::ProgressFn progress,
                                                          const HoldFn& hold) -> FetchedBundle {
    client::Triple response =
        client::NewManagementClient(env, token,
                                    client::ManagementBodyURL(managementBase, projectRef, slug))
            .Get(std::move(progress));
    if (response.error) {
      return {std::nullopt, "⚠️  Download failed: " + response.error->text() + "\n"};
    }
    if (response.status != 200) {
      return {std::nullopt, "⚠️  Download failed (status code: " +
                                std::to_string(response.status) + "): " + response.body + "\n"};
    }
    // The body goes to the extraction as received: the cloud's bundles are not decoded here.
    hold(response.body.size());
    return {std::move(response.body), ""};
  };
  source.extractionFailed = [](const Error& error, std::ostream& out) {
    out << "⚠️  Failed to parse ESZIP: " << error.text() << "\n" << kDenoTip;
  };
  return source;
}

int runMigrate(cli::Command& cmd, const std::vector<std::string>&, utils::Context& ctx) {
  if (!CheckTransferFlags(cmd, {"target-url"}, ctx.io.out)) return 1;
  // The list request runs on this thread; the bodies move on threads of their own, with their
  // own line.
  const WaitingIndicator waiting(ctx);
  // The address is the context's: main() gives the built-in one, and nothing a user sets on the
  // command line or in the environment changes it.
  return RunTransfer(cloudSource(ctx.env, ctx.managementBase, cmd.GetString("source-ref"),
                                 cmd.GetString("source-token")),
                     RequestFromFlags(cmd, ctx.env), ctx.io, ctx.progress);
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
