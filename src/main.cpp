// The one place that touches the real world: the process's streams, environment, working
// directory and signals, and the management API's address, wired into the context that every
// command takes them from.
#include <signal.h>
#include <unistd.h>

#include "build_info.h"
#include "cmd/commands.h"
#include "utils/output.h"
#include "utils/progress.h"

int main(int argc, char** argv) {
  tarrow::utils::HoldStandardDescriptors();
  // A reader that goes away (`tarrow list | head -1`) makes the write fail with EPIPE, which ends
  // the command quietly, instead of killing the process in the middle of its work.
  ::signal(SIGPIPE, SIG_IGN);
  // A write beyond the file size limit then fails with EFBIG and is reported like any failed
  // save, instead of the signal killing the tool without a word.
  ::signal(SIGXFSZ, SIG_IGN);

  tarrow::utils::StandardStreams streams;
  tarrow::utils::Context ctx{
      .io = streams.io(),
      .env = tarrow::utils::ProcessEnv,
      .workDir = ".",  // the process's own
      .managementBase = tarrow::buildinfo::kManagementAPIBase,
  };
  if (tarrow::utils::ProgressWanted(::isatty(STDERR_FILENO) == 1, ctx.env)) {
    ctx.progress = streams.EnableProgress();
  }
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  return tarrow::cmd::Execute(words, ctx);
}
