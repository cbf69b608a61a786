#include <memory>
#include <utility>

#include "client/download.h"
#include "client/list.h"
#include "client/url.h"
#include "cmd/commands.h"
#include "cmd/indicator.h"
#include "cmd/manual.h"
#include "cmd/sync.h"
#include "cmd/transfer.h"
#include "model/function_json.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

namespace {

// The source side of a sync: another instance, listed and downloaded with its own API key.
TransferSource instanceSource(const utils::Environment& env, const std::string& sourceURL,
                              const std::string& sourceKey) {
  TransferSource source;
  source.url = sourceURL;
  source.wording = {
      .banner = "🔄 Starting Edge Functions sync\n   Source: " + client::RedactURL(sourceURL) + "\n",
      .stepOneAll = "📋 Step 1/3: Getting all functions list from source...\n",
      .stepOneSingle = "📋 Step 1/3: Preparing to sync single function...\n",
      .stepTwo = "\n📥 Step 2/3: Downloading functions from source...\n",
      .completed = "🎉 Sync completed!\n",
      .partial = "⚠️  Sync partially completed\n",
      .details = "\n📋 Sync Details:\n",
      .closingSource = "\n   Source: " + client::RedactURL(sourceURL) + "\n",
  };
  source.list = [env, sourceURL, sourceKey] {
    return client::NewListClient(env, sourceKey, client::ListURL(sourceURL)).List();
  };
  source.decodeSlugs = [](std::string_view body) -> Result<SlugList> {
    SlugList slugs;
    // A record without a slug names no function to transfer: it is passed over, so that a list of
    // millions of empty records costs nothing per record.
    Status read = model::ForEachFunction(
        body, [](size_t) {},
        [&](model::Function&& f) {
          if (!f.Slug.empty()) slugs.Add(f.Slug);
        });
    if (!read.ok()) return read.error();
    return slugs;
  };
  source.fetch = [env, sourceURL, sourceKey](const std::string& slug, client::ProgressFn progress,
                                             const HoldFn& hold) -> FetchedBundle {
    auto bundle = client::NewDownloadClient(env, sourceKey, client::DownloadURL(sourceURL, slug))
                      .FetchBundle(std::move(progress), hold);
    if (!bundle.ok())
      return {std::nullopt, "⚠️  Download failed: " + bundle.error().text() + "\n"};
    return {std::move(bundle).value(), ""};
  };
  source.extractionFailed = [](const Error& error, std::ostream& out) {
    out << "⚠️  Download failed: "
        << utils::InstanceText(out)(error.Wrap("failed to parse eszip").text()) << "\n";
  };
  return source;
}

}  // namespace

int runSync(const SyncOptions& opts, utils::Context& ctx) {
  if (!CheckTransferFlags(opts.transfer, &opts.sourceURL, ctx.io.out)) return 1;
  // The list request runs on this thread; the bodies move on threads of their own, with their
  // own line.
  const WaitingIndicator waiting(ctx);
  return RunTransfer(instanceSource(ctx.env, opts.sourceURL, opts.sourceKey),
                     RequestFromFlags(opts.transfer, ctx.env), ctx.io, ctx.progress);
}

void registerSync(cli::Command& root) {
  auto opts = std::make_shared<SyncOptions>();
  auto c = std::make_unique<cli::Command>();
  c->Keep(opts);  // the flags are bound to it, whatever becomes of the handler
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
  c->run = [opts](cli::Command&, const std::vector<std::string>&, utils::Context& ctx) {
    return runSync(*opts, ctx);
  };
  AddTransferFlags(*c, opts->transfer, "Sync all functions (mutually exclusive with -s)");
  c->TextFlag(&opts->sourceKey, "source-key", 0, "",
              "Source instance's service_role API Key (required)")
      .Secret();
  c->TextFlag(&opts->sourceURL, "source-url", 0, "", "Source instance's URL (required)");
  c->MarkRequired("source-key");
  c->MarkRequired("source-url");
  c->manual = transferManual();
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
