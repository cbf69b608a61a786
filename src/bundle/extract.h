// Unpacking bundles: the extraction script run by `deno` from PATH, bundles fed to it on its
// standard input, its answers read back as files.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/temp_script.h"
#include "model/model.h"
#include "utils/process.h"
#include "utils/result.h"

namespace tarrow::bundle {

// The fixed command line, the script's path last.
std::vector<std::string> ExtractionCommand(const std::string& scriptPath);

// One Deno serving bundle after bundle: started before the first bundle is known, so that its
// start-up overlaps whatever the caller does meanwhile, and kept for the next ones. Each bundle is
// fed in pieces as they come and its answer read at the end; every answer (files or error text) is
// what a run of the script on that bundle alone gives. A bundle that ends Deno (a panic of the
// reader, a crash) fails alone, and a fresh Deno serves the next one. A failure to start is kept
// until Finish, so that the caller's own failures, found meanwhile, are reported first. Whatever
// the way out, no child outlives the object and the script file and its folder are removed.
class ExtractionSession {
 public:
  ExtractionSession() = default;
  ExtractionSession(const ExtractionSession&) = delete;
  ExtractionSession& operator=(const ExtractionSession&) = delete;
  ~ExtractionSession();

  // Makes sure a Deno is running for the next bundle: writes the script the first time and starts
  // `deno run` on it (configuration, lock file and local node_modules discovery off).
  void Prepare();
  // Hands a piece of the current bundle over without waiting for Deno to read it.
  void Send(std::string piece);
  // Passes bytes the caller keeps, waiting until Deno has taken them.
  void Write(std::string_view bytes);
  // Ends the current bundle and reads its answer; with last, Deno is ended too. Errors:
  // "failed to execute eszip parsing: <how it ended>\nStderr: <its diagnostics>", "failed to parse
  // JSON output: <reason>\nOutput: <what it printed>".
  Result<std::vector<model::DownloadedFile>> Finish(bool last = false);

  // Deno processes started so far.
  int starts() const { return starts_; }

 private:
  void endChild();

  std::unique_ptr<TempScript> script_;
  utils::ChildProcess child_;  // after script_: the child is gone before the file is removed
  int childGuard_ = -1;
  std::optional<Error> failure_;  // of the current bundle, kept until Finish
  size_t fed_ = 0;                // bytes of the current bundle handed over
  int starts_ = 0;
};

// One bundle in one run: the session's way with a single bundle.
class Extraction {
 public:
  void Start() { session_.Prepare(); }
  void Send(std::string piece) { session_.Send(std::move(piece)); }
  void Write(std::string_view bytes) { session_.Write(bytes); }
  Result<std::vector<model::DownloadedFile>> Finish() { return session_.Finish(/*last=*/true); }

 private:
  ExtractionSession session_;
};

// Unpacks bundle bytes in one run of the extraction script.
Result<std::vector<model::DownloadedFile>> ParseESZIP(std::string_view bundle);

}  // namespace tarrow::bundle
