/*
 * Copies functions from a cloud project to a target instance. registerMigrate binds the flags to a
 * shared options record, the parse fills it, and runMigrate then checks the flags and hands over
 * to RunTransfer. cloudSource supplies all that is particular to the cloud side, as wording and
 * callbacks: how to list, how to read slugs from the answer, how to fetch one bundle and what to
 * print on failure. The callbacks hold their own copies of what they need, so they do not depend
 * on the options record.
 */
#include <memory>
#include <utility>

#include "client/download.h"
#include "client/list.h"
#include "client/management.h"
#include "cmd/commands.h"
#include "cmd/indicator.h"
#include "cmd/manual.h"
#include "cmd/migrate.h"
#include "cmd/transfer.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

namespace {

// Printed under a failed extraction, where a missing Deno is a likely cause; a failed download
// does not show it.
constexpr const char* kDenoTip =
    "Tip: Please ensure Deno is installed locally (https://deno.com)\n";

// The source side of a migration: a cloud project, read through the management API at
// managementBase with a personal access token.
TransferSource cloudSource(const utils::Environment& env, const std::string& managementBase,
                           const std::string& projectRef, const std::string& token) {
  // The parameters are references, while the callbacks run after this function has returned, so
  // each of them captures copies.
  TransferSource source;
  // Designated initializers must follow the order in which the fields are declared. The project
  // ref is printed in the banner and the closing lines; the token stays out of the wording.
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
  // The client is built for each call and lives until Get has returned. The empty first argument
  // means no progress callback, and the second caps the size of the answer.
  source.list = [env, managementBase, projectRef, token] {
    return client::NewManagementClient(env, token,
                                       client::ManagementListURL(managementBase, projectRef))
        .Get({}, client::kMaxListAnswer);
  };
  // Only 401 points to the token. Any other status, such as 404 or 500, gets no tip, since a new
  // token would be a false lead.
  source.afterFailedList = [](int status, std::ostream& out) {
    if (status != 401) return;
    out << "\nTip: Please ensure you are using a valid Personal Access Token\n"
        << "Create at: Korvanta Dashboard > Account > Access Tokens\n";
  };
  // Slugs are gathered while the body is read. If reading fails halfway, those already gathered
  // are dropped and the error is returned, so a partial list is never taken for the whole project.
  source.decodeSlugs = [](std::string_view body) -> Result<SlugList> {
    SlugList slugs;
    Status read = client::ForEachProjectSlug(body, [&](std::string&& slug) { slugs.Add(slug); });
    if (!read.ok()) return read.error();
    return slugs;
  };
  // Returns either a bundle with an empty message, or no bundle and a message that ends in a line
  // break, ready to print. A failed fetch is thus an ordinary value, and not an error that ends
  // the run.
  source.fetch = [env, managementBase, projectRef, token](const std::string& slug,
                                                          client::ProgressFn progress,
                                                          const HoldFn& hold) -> FetchedBundle {
    client::Triple response =
        client::NewManagementClient(env, token,
                                    client::ManagementBodyURL(managementBase, projectRef, slug))
            .Get(std::move(progress), 0, hold);
    // Checked before the status, which is only worth reading once the request itself has
    // succeeded.
    if (!response.result.ok()) {
      return {std::nullopt, "⚠️  Download failed: " + response.result.error().text() + "\n"};
    }
    // Any status but 200 is a failure, other 2xx ones included. The body then holds an explanation
    // and not a bundle, so it goes into the message.
    if (response.status != 200) {
      return {std::nullopt, "⚠️  Download failed (status code: " +
                                std::to_string(response.status) + "): " + response.body + "\n"};
    }
    // The body goes to the extraction as received: the cloud's bundles are not decoded here. It
    // was counted as it arrived, and as the transport undid its gzip.
    return {utils::PieceList(std::move(response.body)), ""};
  };
  source.extractionFailed = [](const Error& error, std::ostream& out) {
    out << "⚠️  Failed to parse ESZIP: " << utils::InstanceText(out)(error.text()) << "\n"
        << kDenoTip;
  };
  return source;
}

}  // namespace

// The flags are checked first, so a wrong combination ends with 1 before a waiting line is set up
// or a request is made.
int runMigrate(const MigrateOptions& opts, utils::Context& ctx) {
  if (!CheckTransferFlags(opts.transfer, nullptr, ctx.io.out)) return 1;
  // The list request runs on this thread; the bodies move on threads of their own, with their
  // own line.
  const WaitingIndicator waiting(ctx);
  // The indicator is a named local, so it lives until RunTransfer has returned. The result of
  // RunTransfer is the command's exit status.
  return RunTransfer(cloudSource(ctx.env, opts.managementBase, opts.sourceRef, opts.sourceToken),
                     RequestFromFlags(opts.transfer, ctx.env), ctx.io, ctx.progress);
}

// The flags point into the options record, so it must stay at one address for as long as the
// command exists. A shared_ptr held by both the command and the handler ensures that.
void registerMigrate(cli::Command& root, std::string managementBase) {
  auto opts = std::make_shared<MigrateOptions>();
  // Set here and bound to no flag, so parsing leaves it alone.
  opts->managementBase = std::move(managementBase);
  auto c = std::make_unique<cli::Command>();
  c->Keep(opts);  // the flags are bound to it, whatever becomes of the handler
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
  // The record is read when the handler runs, not when it is registered, so it holds the parsed
  // values by then.
  c->run = [opts](cli::Command&, const std::vector<std::string>&, utils::Context& ctx) {
    return runMigrate(*opts, ctx);
  };
  AddTransferFlags(*c, opts->transfer, "Migrate all functions (mutually exclusive with -s)");
  c->TextFlag(&opts->sourceRef, "source-ref", 0, "",
              "Source project's Project Reference ID (required)");
  // Secret() applies to the flag just declared. The project ref above is not marked so, as the
  // banner prints it anyway.
  c->TextFlag(&opts->sourceToken, "source-token", 0, "", "Personal Access Token (required)")
      .Secret();
  // Flags are marked by name, so these strings must match the ones declared above, and the
  // declarations come first.
  c->MarkRequired("source-ref");
  c->MarkRequired("source-token");
  c->manual = transferManual();
  // The move hands the command to root and leaves c empty, so everything must be set on it before
  // this line.
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
