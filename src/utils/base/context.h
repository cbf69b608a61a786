// Everything a command takes from the world outside the process: its output streams, the
// environment and the working directory. main() builds the real one; tests build their own, so a
// handler runs in-process against a folder and a server of the test's choosing.
#pragma once

#include <string>

#include "utils/base/environment.h"
#include "utils/base/io.h"

namespace tarrow::utils {

class ProgressLine;

struct Context {
  IO io;
  // The process's environment as it was at the start (empty in a test that sets none).
  Environment env{};
  // The folder that relative paths are taken from. "." (or empty) is the process's own working
  // directory: the path is then handed on as the user wrote it, so every message shows it so.
  std::string workDir = ".";
  // The indicator of long work on a terminal; nullptr when there is none to show.
  ProgressLine* progress = nullptr;

  // path as the process opens it: unchanged when absolute or when workDir is the process's own,
  // otherwise below workDir.
  std::string Path(const std::string& path) const;
};

}  // namespace tarrow::utils
