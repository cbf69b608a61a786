// The one place that touches the real world: the process's streams, environment, working
// directory and signals, wired into the context that every command takes them from.
#include <signal.h>
#include <unistd.h>

#include "cmd/commands.h"
#include "cmd/debug.h"
#include "utils/term/output.h"
#include "utils/term/progress.h"

namespace tarrow::cmd {

int RunAsProcess(const std::vector<std::string>& words, const std::string& managementBase) {
  utils::HoldStandardDescriptors();
  // A reader that goes away (`tarrow list | head -1`) makes the write fail with EPIPE, which ends
  // the command quietly, instead of killing the process in the middle of its work.
  ::signal(SIGPIPE, SIG_IGN);
  // A write beyond the file size limit then fails with EFBIG and is reported like any failed
  // save, instead of the signal killing the tool without a word.
  ::signal(SIGXFSZ, SIG_IGN);

  utils::StandardStreams streams;
  utils::Context ctx{
      .io = streams.io(),
      // Taken once, before any thread exists; everything below reads this copy.
      .env = utils::Environment::OfProcess(),
      .workDir = ".",  // the process's own
  };
  if (DebugWanted(ctx.env)) {
    // The request lines go straight to the descriptor, from whatever thread: they would tear a
    // progress line, which is left off.
    LogRequests(STDERR_FILENO);
  } else if (utils::ProgressWanted(::isatty(STDERR_FILENO) == 1, ctx.env)) {
    ctx.progress = streams.EnableProgress(ctx.env);
  }
  return Execute(words, managementBase, ctx);
}

}  // namespace tarrow::cmd
