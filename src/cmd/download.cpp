/*
 * Fetches the files of one deployed function and writes them to a folder named after its slug,
 * below the output directory. The download client does the transfer and the unpacking and hands
 * back a list of named files in memory, reporting progress through the indicator's callbacks. The
 * command creates its output directory only once that whole list is there, so a failed download
 * leaves none behind.
 */
#include "client/download.h"

#include <memory>

#include "cmd/commands.h"
#include "cmd/indicator.h"
#include "utils/savefile.h"

namespace tarrow::cmd {

namespace {

int runDownload(cli::Command& cmd, const std::vector<std::string>&, utils::Context& ctx) {
  utils::IO& io = ctx.io;
  const auto cfg = loadSettings(cmd, ctx);
  if (!cfg) return 1;
  const std::string& slug = cmd.GetString("slug");
  // The slug is escaped into its path segment, so that it cannot change which resource is asked.
  const std::string url = client::DownloadURL(cfg.value().APIUrl, slug);
  io.out << "📥 Downloading function: " << slug << "\n";

  // The callbacks handed to Download() capture a pointer to this object, so it must outlive that
  // call. Its destructor erases the progress line.
  TransferIndicator indicator(ctx);
  auto files = client::NewDownloadClient(cfg.value().APIKey, url)
                   .Download(indicator.Download(), indicator.Unpacking());
  if (!files.ok()) {
    io.out << "❌ Download failed: " << files.error().text() << "\n";
    return 1;
  }
  // A function without files counts as success: the exit code is 0 and no directory is made.
  if (files.value().empty()) {
    io.out << "⚠️  No files found\n";
    return 0;
  }

  // dir stays in the form the user gave, for the messages, while file operations go through
  // ctx.Path(dir). With -o out and slug hello, the files land in hello below out.
  const std::string dir = utils::JoinPath(cmd.GetString("output"), slug);
  if (Status st = utils::MakeDirs(ctx.Path(dir)); !st.ok()) {
    io.out << "❌ Failed to create output directory: " << st.error().text() << "\n";
    return 1;
  }
  io.out << "\n✅ Successfully downloaded " << files.value().size() << " file(s):\n\n";
  for (const model::DownloadedFile& file : files.value()) {
    // One file that cannot be saved does not stop the others.
    if (Status st = utils::SaveFileInside(ctx.Path(dir), file.Name, file.Content); !st.ok()) {
      io.out << "❌ Failed to save file " << file.Name << ": " << st.error().text() << "\n";
      continue;
    }
    io.out << "   ✓ " << file.Name << " (" << file.Content.size() << " bytes)\n";
  }
  io.out << "\n📁 Files saved to: " << dir << "\n";
  return 0;
}

}  // namespace

void registerDownload(cli::Command& root) {
  auto c = std::make_unique<cli::Command>();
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
  c->run = runDownload;
  c->TextFlag("slug", 's', "", "Function slug (required)").complete = completeSlugs;
  c->TextFlag("output", 'o', ".", "Output directory").complete = completeDirectories;
  c->MarkRequired("slug");
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
