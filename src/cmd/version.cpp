#include <memory>

#include "build_info.h"
#include "cmd/commands.h"

namespace tarrow::cmd {

namespace {

int runVersion(cli::Command&, const std::vector<std::string>&, utils::Context& ctx) {
  utils::IO& io = ctx.io;
  // An empty build date is printed as "unknown", so the parentheses are never left blank.
  const char* date = buildinfo::kBuildDate[0] != '\0' ? buildinfo::kBuildDate : "unknown";
  io.out << "tarrow version " << buildinfo::kVersion << " (built at " << date << ")\n"
         << "QEL Korvanta Edge Functions Management Tool\n";
  return 0;
}

}  // namespace

void registerVersion(cli::Command& root) {
  auto c = std::make_unique<cli::Command>();
  c->use = "version";
  c->shortDesc = "Show version information";
  c->longDesc = "Display the current version of tarrow.";
  c->run = runVersion;
  c->manual.exitStatus =
      "0, whatever words follow the command (they are ignored); 1 when the command line is wrong "
      "(an unknown flag).";
  c->manual.examples =
      "  # Show the version and build date\n"
      "  tarrow version";
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
