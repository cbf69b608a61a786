#include "client/download.h"

#include <memory>

#include "client/url.h"
#include "cmd/commands.h"
#include "cmd/completers.h"
#include "cmd/download.h"
#include "cmd/indicator.h"
#include "cmd/manual.h"
#include "cmd/ordered_work.h"
#include "cmd/response.h"
#include "utils/base/text.h"
#include "utils/fs/folder_writer.h"
#include "utils/fs/savefile.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

namespace {

// Enough to keep the disk busy while one thread waits on a folder's lock; more only contend.
constexpr size_t kSavingThreads = 4;

}  // namespace

int runDownload(const DownloadOptions& opts, utils::Context& ctx) {
  utils::IO& io = ctx.io;
  const auto cfg = loadSettings(*opts.connection, ctx);
  if (!cfg) return 1;
  const std::string& slug = opts.slug;
  // The slug names one folder below -o and one resource: refused before anything is sent when it
  // could name another.
  if (RefuseSlug(slug, client::CheckSlugFolder(slug), io.out)) return 1;
  // The slug is escaped into its path segment, so that it cannot change which resource is asked.
  const std::string url = client::DownloadURL(cfg.value().APIUrl, slug);
  io.out << "📥 Downloading function: " << slug << "\n";

  const utils::InstanceText shown(io.out);
  TransferIndicator indicator(ctx);
  client::DownloadClient client = client::NewDownloadClient(ctx.env, cfg.value().APIKey, url);
  auto files = client.Download(indicator.Download(), indicator.Unpacking());
  if (!files.ok()) {
    io.out << "❌ Download failed: " << shown(files.error().text()) << "\n";
    if (files.error().kind() == ErrorKind::NotInPath) {
      HintForMissingDeno(io, client.declined());
    } else {
      HintAfterRequest(io, cfg.value(), client.status());
    }
    return 1;
  }
  if (files.value().empty()) {
    io.out << "⚠️  No files found\n";
    return 0;
  }

  // The output folder is the user's and may be reached through links; the function's folder
  // below it, and everything below that, never is.
  const std::string& output = opts.output;
  const std::string dir = utils::JoinPath(output, slug);
  Status made = utils::MakeDirs(ctx.Path(output));
  if (made.ok()) made = utils::MakeFolderBelow(ctx.Path(output), slug);
  if (Status st = std::move(made); !st.ok()) {
    io.out << "❌ Failed to create output directory: " << st.error().text() << "\n";
    return 1;
  }
  const std::vector<model::DownloadedFile>& saved = files.value();
  io.out << "\n✅ Successfully downloaded " << saved.size() << " file(s):\n\n";
  // The files are written a few at a time, and each line is printed, in the files' order, as soon
  // as its file and those before it are done. One that cannot be saved does not stop the others.
  utils::FolderWriter writer(ctx.Path(output), slug, "the function directory");
  OrderedWork<Status> saving(saved.size(), kSavingThreads, saved.size(), [&](size_t i) {
    return writer.Save(saved[i].Name, saved[i].Content);
  });
  for (size_t i = 0; i < saved.size(); ++i) {
    const model::DownloadedFile& file = saved[i];
    if (Status st = saving.Take(i); !st.ok()) {
      io.out << "❌ Failed to save file " << shown.Field(file.Name) << ": "
             << shown(st.error().text()) << "\n";
      continue;
    }
    io.out << "   ✓ " << shown.Field(file.Name) << " (" << file.Content.size() << " bytes)\n";
  }
  io.out << "\n📁 Files saved to: " << dir << "\n";
  return 0;
}

void registerDownload(cli::Command& root, const ConnectionFlags& connection) {
  auto opts = std::make_shared<DownloadOptions>();
  opts->connection = &connection;
  auto c = std::make_unique<cli::Command>();
  c->Keep(opts);  // the flags are bound to it, whatever becomes of the handler
  c->use = "download";
  c->shortDesc = "Download Edge Function source code";
  c->longDesc =
      "Download the source code files of a deployed Edge Function from Korvanta.\n\n"
      "Downloaded files will be automatically decompressed (brotli) and parsed from eszip format,\n"
      "then saved to the specified directory.\n\n"
      "Note: This feature requires Deno runtime to be installed.";
  c->example =
      "  # Download function to current directory\n"
      "  tarrow download -s my-function\n"
      "\n"
      "  # Download function to specified directory\n"
      "  tarrow download -s my-function -o ./downloaded-functions\n"
      "\n"
      "  # Download with full configuration\n"
      "  tarrow download -s my-function -o ./output -k YOUR_KEY -u YOUR_URL";
  c->run = [opts](cli::Command&, const std::vector<std::string>&, utils::Context& ctx) {
    return runDownload(*opts, ctx);
  };
  c->TextFlag(&opts->slug, "slug", 's', "", "Function slug (required)").complete =
      slugCompleter(connection);
  c->TextFlag(&opts->output, "output", 'o', ".", "Output directory").complete = completeDirectories;
  c->MarkRequired("slug");
  c->manual = instanceManual(/*bodies=*/true);
  c->manual.exitStatus +=
      "\n\nA file that cannot be saved is reported on its own line and does not stop the "
      "others; the status stays 0. A function without files prints a warning and ends with 0.";
  for (const cli::ManualEntry& e : denoVariables(/*transfers=*/false))
    c->manual.environment.push_back(e);
  c->manual.files.push_back(downloadFolder());
  c->manual.notes = denoNote() + "\n\n" + c->manual.notes;
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
