// Runs a child program found through the PATH of the environment it is given, feeding its standard
// input from memory while draining its standard output and standard error at the same time (poll),
// so neither side can stall the other. A child that stops reading early neither kills the tool (no
// SIGPIPE) nor hangs it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/base/environment.h"
#include "utils/base/result.h"

namespace tarrow::utils {

struct ProcessOptions {
  // The child's whole environment (the caller's snapshot, or one made for the child). A program
  // name without a slash is looked for in its PATH; with no PATH in it, only a path can be run.
  Environment env{};
  std::string cwd{};  // empty: ours
};

struct ProcessResult {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;     // the signal that ended it, 0 when it exited
  bool coreDumped = false;
  std::string out;
  std::string err;

  bool Succeeded() const { return signal == 0 && exitCode == 0; }
  // "exit status 3" or "signal: killed" (the signal's name in words), with " (core dumped)"
  // after a signal that left a core file.
  std::string Describe() const;
};

// One child with pipes on its three standard streams, started before its input is all known: the
// input is handed over in pieces as it is produced, the output collected all along, and the end
// awaited once the input is complete. A child still running when the object goes (or on Kill) is
// killed and reaped; every descriptor is closed on every path.
class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;

  // Fails only when the program cannot be started, with the texts RunChild gives. At most once
  // per object.
  Status Start(const std::vector<std::string>& argv, const ProcessOptions& options);

  // Hands a piece of input over without waiting for the child to take it: what the pipe takes at
  // once is written, the rest is kept (moved, not copied) and goes out on later calls, in order.
  // Output already waiting is collected on the way. Once the child has stopped reading, input is
  // dropped.
  Status Send(std::string piece);
  // Writes what Send kept and then data, waiting as long as the child takes to read it, while
  // collecting its output.
  Status Write(std::string_view data);
  // Ends the input once all of it is written, collects both outputs to their end and waits for the
  // child. The first failure of Send, Write or Finish itself is returned (the child is reaped all
  // the same); a non-zero exit is no failure here.
  Result<ProcessResult> Finish();
  // For a child that answers request after request on streams that stay open: writes input and
  // collects output until ready() holds, or both outputs have ended (the child is gone). The input
  // stays open; the first failure is kept for Finish as well.
  Status CollectUntil(const std::function<bool()>& ready);
  // Ends the input once all of it is written and collects both outputs to their end, without
  // reaping the child (Finish does). The first failure is kept for Finish as well.
  Status Drain();
  // Stops reading standard output once more than bytes of it are kept: the child's further
  // writes fail, and the caller sees the excess in what was collected.
  void LimitOut(size_t bytes);
  // Ends the child (SIGKILL) when a wait for it (Write, CollectUntil, Drain, Finish) sees no
  // progress for this long, failing with "no progress for <seconds> s": progress is input taken,
  // standard output, or a stream's end; standard error alone is none.
  void LimitIdle(std::chrono::milliseconds limit);
  // Collects what the child has printed by now, without waiting.
  void Poll();
  // Closes the child's standard input once what was handed over is written (by later calls).
  void EndInputWhenWritten();
  // Whether the child's standard output has reached its end.
  bool OutputEnded() const;
  // Waits until the child has ended, leaving it to be reaped by Finish or Kill: until then its
  // process id cannot be given to another process.
  void AwaitExit();
  // Whether the child has exited with status 0 by now (it stays to be reaped).
  bool EndedCleanly() const;
  // Keeps at most bytes of standard error; the rest is dropped, and marker appended where the cut
  // is made. Counted again once the caller has taken what was collected.
  void LimitErr(size_t bytes, std::string marker);
  // What the child printed so far and nobody took yet; the caller may take from either.
  std::string& CollectedOut();
  std::string& CollectedErr();
  // Makes room ahead for this many bytes of standard output, so that a large output expected by
  // the caller is not copied over and over as it grows. The memory is touched here, while the
  // caller has time to spare (the child still starting), rather than page by page later, when
  // the output streams in and each first touch of a page holds the transfer up.
  void ReserveOutput(size_t bytes);
  // Ends the child at once (SIGKILL) and reaps it; nothing happens when none is running.
  void Kill();

  bool running() const;
  pid_t pid() const;  // -1 when none is running

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Fails only when the program cannot be started, with a text such as
// `exec: "deno": executable file not found in $PATH`. A non-zero exit is not a failure here.
Result<ProcessResult> RunChild(const std::vector<std::string>& argv, std::string_view input,
                               const ProcessOptions& options);

}  // namespace tarrow::utils
