// The script file for one extraction run.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"
#include "utils/sys.h"

namespace tarrow::bundle {

// Made fresh, closed and removed when the holder goes, whatever the run's outcome.
class TempScript {
 public:
  TempScript() = default;
  TempScript(const TempScript&) = delete;
  TempScript& operator=(const TempScript&) = delete;
  ~TempScript();

  // Creates <TMPDIR or /tmp>/parse-eszip-<random decimal>.ts, readable and writable by the owner
  // only, never taking over a name that exists. Errors: "open <dir>/parse-eszip-*.ts: ...".
  Status Create();
  // Errors: "write <path>: ...".
  Status Write(std::string_view data);
  // Done writing: the file stays until the holder goes.
  void Close() { fd_.Close(); }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  utils::Fd fd_;
};

}  // namespace tarrow::bundle
