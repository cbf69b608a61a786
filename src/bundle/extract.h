// Unpacking bundles: the extraction script run by `deno` from PATH, bundles fed to it on its
// standard input, its answers read back as files.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bundle/temp_script.h"
#include "model/model.h"
#include "utils/base/environment.h"
#include "utils/base/result.h"
#include "utils/decode/piece_list.h"
#include "utils/process/process.h"

namespace tarrow::bundle {

// The V8 heap limit, in MiB, of a Deno that unpacks a bundle of this many bytes: 512 MiB and four
// times the bundle's size (its sources as strings, their answer a file at a time), or
// TARROW_DENO_HEAP_MIB when that holds a larger whole number.
size_t DenoHeapMiB(size_t bundleBytes, const utils::Environment& env);

// The fixed command line with that heap limit, the script's path last.
std::vector<std::string> ExtractionCommand(const std::string& scriptPath, size_t heapMiB = 512);

// One Deno serving bundle after bundle: started by the first Prepare (as early as the caller
// likes, or only once a bundle needs it) and kept for the next ones. Each bundle is written whole
// and its answer read at the end; every answer (files or error text) is what a run of
// the script on that bundle alone gives, Deno's start-up diagnostics included. A bundle that ends
// Deno (a panic of the reader, a crash) fails alone, and a fresh Deno serves the next one; so does
// a bundle whose answer is not well formed (anything printed outside an answer, a broken header,
// more output than the bundle can explain): it is judged as a run on it alone, which ends there.
// A Deno that ended or printed anything between two bundles is replaced before the next one. What
// is kept of Deno's output is bounded: standard output by the bundle's size, diagnostics by 1 MiB
// (the rest dropped, the cut marked). A failure to start is kept until Finish, so that the
// caller's own failures, found meanwhile, are reported first. Whatever the way out, no child
// outlives the object, a signal that ends the tool ends the child whatever it is doing, and the
// script file and its folder are removed.
class ExtractionSession {
 public:
  // Deno is found through env's PATH, the script is written below its TMPDIR, and Deno gets env
  // with DENO_NO_PACKAGE_JSON=1 and NO_COLOR=1.
  explicit ExtractionSession(utils::Environment env) : env_(std::move(env)) {}
  ExtractionSession(const ExtractionSession&) = delete;
  ExtractionSession& operator=(const ExtractionSession&) = delete;
  ~ExtractionSession();

  // Makes sure a Deno is running for the next bundle, of bundleBytes: writes the script the first
  // time and starts `deno run` on it (configuration, lock file and local node_modules discovery
  // off), with a heap limit sized for that bundle. Cheap when one with room enough is running, so
  // that it can be called when a bundle first needs Deno; one whose limit is too low for the
  // bundle is replaced.
  void Prepare(size_t bundleBytes = 0);
  // Passes bytes the caller keeps until Finish, waiting until Deno has taken them. A bundle given
  // whole this way is given again to a fresh Deno when the one it went to ended between bundles.
  void Write(std::string_view bytes);
  // A whole bundle, piece by piece, which the caller keeps until Finish, so that a fresh Deno can
  // be given it again as above.
  void Write(const utils::PieceList& bundle);
  // Ends the current bundle and reads its answer; with last, Deno is ended too. Errors:
  // "failed to execute eszip parsing: <how it ended>\nStderr: <its diagnostics>", "failed to parse
  // JSON output: <reason>\nOutput: <what it printed>". answered, when given, is called once Deno
  // has answered the bundle and before its files are made from the answer: from then on the bundle
  // is not read again, and the caller may let it go, so that it is not held beside its files.
  Result<std::vector<model::DownloadedFile>> Finish(bool last = false,
                                                    const std::function<void()>& answered = {});

  // Deno processes started so far.
  int starts() const { return starts_; }

 private:
  void start(size_t heapMiB);
  void endChild();
  void sendFramed(std::string_view bytes);
  std::string takeDiagnostics();
  Result<std::vector<model::DownloadedFile>> wholeRun(size_t cap, bool last);
  Result<std::vector<model::DownloadedFile>> tooMuchOutput(size_t cap);

  utils::Environment env_;
  std::unique_ptr<TempScript> script_;
  utils::ChildProcess child_;  // after script_: the child is gone before the file is removed
  int childGuard_ = -1;
  FirstFailure failure_;   // of the current bundle, kept until Finish
  size_t fed_ = 0;         // bytes of the current bundle handed over
  std::string_view kept_;  // the current bundle, when Write was given it whole
  bool keptWhole_ = false;
  const utils::PieceList* keptPieces_ = nullptr;  // the current bundle, when given as pieces
  bool retried_ = false;                          // the current bundle went to a fresh Deno already
  std::string startupErr_;  // what this Deno printed on standard error before its first answer
  int answered_ = 0;        // answers this Deno gave
  int starts_ = 0;
  size_t heapMiB_ = 0;  // the running Deno's heap limit
};

// Unpacks bundle bytes in one run of the extraction script (env as for ExtractionSession).
Result<std::vector<model::DownloadedFile>> ParseESZIP(std::string_view bundle,
                                                      const utils::Environment& env);

}  // namespace tarrow::bundle
