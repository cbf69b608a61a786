// Unpacking a bundle: the extraction script run by `deno` from PATH, the bundle on its standard
// input, its output read back as files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/temp_script.h"
#include "model/model.h"
#include "utils/process.h"
#include "utils/result.h"

namespace tarrow::bundle {

// One run of the extraction script, started before its input is known so that Deno's start-up
// overlaps whatever the caller does meanwhile (a download, the decoding): the bundle is fed in
// pieces as they come, the output read at the end. A failure to start is kept until Finish, so
// that the caller's own failures, found meanwhile, are reported first. Whatever the way out, the
// child does not outlive the run and the script file is removed.
class Extraction {
 public:
  // Writes the script to its temporary file and starts `deno run --allow-env --allow-read` on it.
  void Start();
  // Hands a piece of the bundle over without waiting for Deno to read it. A failure to pass it on
  // is kept by the child and reported by Finish.
  void Send(std::string piece);
  // Passes bytes the caller keeps, waiting until Deno has taken them.
  void Write(std::string_view bytes);
  // Ends the input, waits for the script and reads what it printed. Errors: "failed to execute
  // eszip parsing: <how it ended>\nStderr: <its diagnostics>", "failed to parse JSON output:
  // <reason>\nOutput: <what it printed>".
  Result<std::vector<model::DownloadedFile>> Finish();

 private:
  TempScript script_;
  utils::ChildProcess child_;  // after script_: the child is gone before the file is removed
  std::optional<Error> failure_;
  size_t fed_ = 0;  // bundle bytes handed over
};

// Unpacks bundle bytes in one run of the extraction script.
Result<std::vector<model::DownloadedFile>> ParseESZIP(std::string_view bundle);

}  // namespace tarrow::bundle
