/*
 * Uploads a local folder as a function and registers the command for it. runDeploy works in one
 * direction: slug check, settings, files from disk, shared files, entrypoint, metadata, then one
 * upload whose answer decides the exit status. A failure in any step before the upload gives 1
 * without starting it. registerDeploy binds the flags to a shared options record, which the
 * handler reads when the command runs.
 */
#include <memory>
#include <ostream>

#include "client/deploy.h"
#include "client/url.h"
#include "cmd/commands.h"
#include "cmd/completers.h"
#include "cmd/deploy.h"
#include "cmd/function_files.h"
#include "cmd/indicator.h"
#include "cmd/load_files.h"
#include "cmd/manual.h"
#include "cmd/response.h"
#include "utils/base/text.h"
#include "utils/fs/file.h"
#include "utils/fs/path.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

namespace {

const std::string kSharedDir = std::string(kFunctionsDir) + "/" + kSharedFolder;

void displayConfig(std::ostream& out, const std::string& slug, const model::DeployMetadata& m) {
  out << "\n📋 Deploy Configuration:\n"
      << "   Slug: " << slug << "\n"
      << "   Name: " << m.Name << "\n"
      << "   Entrypoint: " << m.EntrypointPath << "\n"
      << "   Verify JWT: " << (m.VerifyJWT ? "true" : "false") << "\n";
}

// The shared files of the default layout, appended under ../_shared/ so that a function's
// imports of "../_shared/..." resolve on the instance as they do on disk. A shared folder that
// fails to load is only a warning: the function itself may not need it.
void addSharedFiles(std::vector<model::FileItem>& files, utils::Context& ctx) {
  utils::IO& io = ctx.io;
  // A project without shared code is an ordinary case, so a missing folder is passed over without
  // a warning.
  if (!utils::IsDirectory(ctx.Path(kSharedDir))) return;
  io.out << "📁 Loading shared directory: " << kSharedDir << "\n";
  auto shared = LoadFiles(ctx.Path(kSharedDir), io.err);
  if (!shared.ok()) {
    io.out << "⚠️  Warning: Failed to load shared files: " << shared.error().text() << "\n";
    return;
  }
  for (model::FileItem& f : shared.value()) {
    // The folder's own name is not part of the loaded names, so it is put back here: "util.ts"
    // becomes "../_shared/util.ts".
    f.Name = "../_shared/" + f.Name;
    files.push_back(std::move(f));
  }
  // The items were moved from, but the vector still has its elements, so its size is the number of
  // files added.
  io.out << "✅ Loaded " << shared.value().size() << " shared file(s)\n";
}

}  // namespace

int runDeploy(const DeployOptions& opts, const std::string& name, utils::Context& ctx) {
  utils::IO& io = ctx.io;
  // The name is the function's slug on the instance and its folder here.
  if (RefuseSlug(name, client::CheckSlug(name), io.out)) return 1;
  // Without -d, the name "hello-world" gives "korvanta/functions/hello-world"; a folder given with
  // -d is taken as typed. The same test on opts.dir decides below whether shared files are added.
  const std::string dir =
      opts.dir.empty() ? utils::CleanPath(std::string(kFunctionsDir) + "/" + name) : opts.dir;

  const auto cfg = loadSettings(*opts.connection, ctx);
  if (!cfg) return 1;
  // The name is escaped in the query: a "&" or "#" in it must not add parameters or cut the URL.
  const std::string url = client::DeployURL(cfg.value().APIUrl, name);

  io.out << "📁 Loading directory: " << dir << "\n";
  auto loaded = LoadFiles(ctx.Path(dir), io.err);
  if (!loaded.ok()) {
    io.out << "❌ Failed to load files: " << loaded.error().text() << "\n";
    // The last argument tells the hint whether the folder was the default one or the user's
    // choice.
    HintForMissingFolder(io, dir, ctx.Path(dir), opts.dir.empty());
    return 1;
  }
  std::vector<model::FileItem> files = std::move(loaded).value();
  // Only the default layout has a shared folder beside the function's. The shared files go after
  // the function's own, so FindEntrypoint, which takes the first match, meets the function's
  // index.ts before one in the shared folder.
  if (opts.dir.empty()) addSharedFiles(files, ctx);

  io.out << "✅ Loaded " << files.size() << " file(s)\n";
  for (const model::FileItem& f : files) {
    io.out << "   - " << f.Name << " (" << f.Size() << " bytes)\n";
  }

  const std::optional<std::string> entrypoint = FindEntrypoint(files);
  if (!entrypoint) {
    io.out << "❌ index.ts file not found\n";
    return 1;
  }
  model::DeployMetadata metadata;
  metadata.EntrypointPath = *entrypoint;
  // The display name alone follows -n; the slug in the URL and in the Deploy call stays the
  // command's argument.
  metadata.Name = opts.name.empty() ? name : opts.name;
  metadata.VerifyJWT = !opts.noVerifyJWT;
  displayConfig(io.out, name, metadata);

  client::DeployClient client = client::NewDeployClient(ctx.env, cfg.value().APIKey, url);
  io.out << "\n⏳ Deploying...\n";
  // Flushed so that the line is out before the indicator starts and the upload takes its time.
  io.out.flush();
  TransferIndicator indicator(ctx);
  const client::Triple response = client.Deploy(name, metadata, files, indicator.Upload());
  // Two kinds of failure are told apart: here the result holds an error and its text is shown,
  // while below an answer came with a status other than 200 or 201 and its body is shown instead.
  if (!response.result.ok()) {
    io.out << "❌ Deploy failed: "
           << utils::InstanceText(io.out)(DeployFailureText(response, "the instance")) << "\n";
    HintAfterRequest(io, cfg.value(), response.status);
    return 1;
  }
  if (response.status != 200 && response.status != 201) {
    io.out << "❌ Deploy failed\n";
    PrintResponse(response.status, response.body, io.out);
    HintAfterRequest(io, cfg.value(), response.status);
    return 1;
  }
  io.out << "✅ Deploy successful!\n\n";
  PrintResponse(response.status, response.body, io.out);
  return 0;
}

void registerDeploy(cli::Command& root, const ConnectionFlags& connection) {
  auto opts = std::make_shared<DeployOptions>();
  opts->connection = &connection;
  auto c = std::make_unique<cli::Command>();
  c->Keep(opts);  // the flags are bound to it, whatever becomes of the handler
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
  // The rule of exactly one argument, set above, is what makes args.at(0) valid. The lambda holds
  // its own share of the options.
  c->run = [opts](cli::Command&, const std::vector<std::string>& args, utils::Context& ctx) {
    return runDeploy(*opts, args.at(0), ctx);
  };
  c->completeArgs = completeFunctionFolders;
  c->TextFlag(&opts->dir, "dir", 'd', "",
              "Directory containing function files (default: korvanta/functions/<function-name>)")
      .complete = completeDirectories;
  c->TextFlag(&opts->name, "name", 'n', "", "Function display name");
  c->SwitchFlag(&opts->noVerifyJWT, "no-verify-jwt", 0,
                "Disable JWT verification for the function");
  c->manual = instanceManual(/*bodies=*/true);
  for (const cli::ManualEntry& e : functionFolders()) c->manual.files.push_back(e);
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
