// The parts of the process runner that its files share (utils only): starting a child with its
// three pipes (process_spawn.cpp), reaping it, and holding SIGPIPE off while writing to it
// (process_signals.cpp).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "utils/base/result.h"
#include "utils/base/sys.h"
#include "utils/process/process.h"

namespace tarrow::utils {

// The pipes are this wide when the kernel allows it.
inline constexpr int kWidePipe = 1 << 20;

// A child just started, with our ends of its standard streams (input to write, outputs to read),
// each non-blocking.
struct SpawnedChild {
  pid_t pid = -1;
  Fd in;
  Fd out;
  Fd err;
};

// Starts argv (not empty) as ProcessOptions say: the program looked up in the PATH of
// options.env, the child started afresh (default signals, none blocked) in options.cwd. Fails
// only when the program cannot be started, with the texts RunChild gives.
Result<SpawnedChild> spawnChild(const std::vector<std::string>& argv,
                                const ProcessOptions& options);

// Waits for pid to end, through interruptions: its wait status, or -1 (errno set).
int waitFor(pid_t pid);

// Blocks SIGPIPE for this thread while we write to the child, and swallows the one a write to a
// closed pipe raises, so a child that stops reading cannot kill us; the mask is restored after.
class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  // Called after a write failed with EPIPE: takes back the signal that write raised.
  void Consume();

 private:
  sigset_t pipeSet_{};
  sigset_t old_{};
  bool wasPending_ = false;
};

}  // namespace tarrow::utils
