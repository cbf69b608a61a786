#include <memory>

#include "cmd/commands.h"

namespace tarrow::cmd {

namespace {

int runDownload(cli::Command& cmd, const std::vector<std::string>& args, utils::IO& io) {
  (void)cmd;
  (void)args;
  return notImplemented(io);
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
  c->TextFlag("slug", 's', "", "Function slug (required)");
  c->TextFlag("output", 'o', ".", "Output directory");
  c->MarkRequired("slug");
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
