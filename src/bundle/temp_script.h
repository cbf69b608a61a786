// The script file for one extraction run.
#pragma once

#include <string>
#include <string_view>

#include "utils/base/environment.h"
#include "utils/base/result.h"
#include "utils/base/sys.h"

namespace tarrow::bundle {

// The extraction script, in a private folder, removed (the folder with it) when the holder goes,
// whatever the run's outcome; a signal that ends the tool meanwhile removes both too.
//
// Deno keeps compiled code in its cache under the script's path, so the path is stable when it
// can be: <TMPDIR or /tmp>/parse-eszip-uid<euid>/parse-eszip-<content hash>.ts, shared by the
// user's runs at the same time. Each run holds a shared flock on the folder; the last one out
// removes it. Where that folder cannot be trusted (someone else's, open to others, not a folder)
// or made, the run makes a fresh one of its own instead.
class TempScript {
 public:
  TempScript() = default;
  TempScript(const TempScript&) = delete;
  TempScript& operator=(const TempScript&) = delete;
  ~TempScript();

  // Creates the folder <env's TMPDIR or /tmp>/parse-eszip-XXXXXX (owner only, 0700) and in it
  // parse-eszip-<random decimal>.ts, readable and writable by the owner only, never taking over a
  // name that exists. Nobody else can place files next to the script or replace it. Errors:
  // "open <dir>/parse-eszip-*.ts: ...".
  Status Create(const utils::Environment& env);
  // Places the script with these contents in the shared folder; false (and nothing held) when
  // that folder cannot be used, for Create to make a fresh one.
  bool UseShared(const utils::Environment& env, std::string_view content);
  // Errors: "write <path>: ...".
  Status Write(std::string_view data);
  // Done writing: the file stays until the holder goes.
  void Close() { fd_.Close(); }

  const std::string& path() const { return path_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string path_;
  int guard_ = -1;  // the slot of the signal-time cleanup
  utils::Fd fd_;
  utils::Fd shared_;  // the shared folder, locked, when the script is there
};

}  // namespace tarrow::bundle
