// e2e_driver BASE WORDS...: the tool as main() wires it, except that the management API is at
// BASE. Only the end-to-end tests build and run it (for migrate against a stand-in on a port of
// its own); the released binary has no way to change the address.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "cmd/commands.h"
#include "utils/output.h"
#include "utils/progress.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: e2e_driver MANAGEMENT_BASE [WORDS...]\n", stderr);
    return 2;
  }
  tarrow::utils::HoldStandardDescriptors();
  ::signal(SIGPIPE, SIG_IGN);
  tarrow::utils::StandardStreams streams;
  tarrow::utils::Context ctx{
      .io = streams.io(),
      .env = tarrow::utils::ProcessEnv,
      .workDir = ".",
      .managementBase = argv[1],
  };
  if (tarrow::utils::ProgressWanted(::isatty(STDERR_FILENO) == 1, ctx.env)) {
    ctx.progress = streams.EnableProgress();
  }
  const std::vector<std::string> words(argv + 2, argv + argc);
  return tarrow::cmd::Execute(words, ctx);
}
