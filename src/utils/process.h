// Runs a child program found through PATH, feeding its standard input from memory while draining
// its standard output and standard error at the same time (poll), so neither side can stall the
// other. A child that stops reading early neither kills the tool (no SIGPIPE) nor hangs it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace tarrow::utils {

struct ProcessOptions {
  // Replaces the whole environment when set; the child inherits ours otherwise.
  std::optional<std::vector<std::string>> env;  // "NAME=value"
  std::string cwd;                              // empty: ours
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

// Fails only when the program cannot be started, with a text such as
// `exec: "deno": executable file not found in $PATH`. A non-zero exit is not a failure here.
Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, std::string_view input,
                                 const ProcessOptions& options = {});

}  // namespace tarrow::utils
