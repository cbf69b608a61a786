// The unpacked files of a transfer that wait for their deploy, set aside on disk once the run's
// memory budget has no room for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/model.h"
#include "utils/base/environment.h"
#include "utils/base/result.h"
#include "utils/base/sys.h"

namespace tarrow::cmd {

// One file in a private folder made for the run on first use, <TMPDIR or /tmp>/tarrow-held-XXXXXX
// (owner only, 0700), holding the set-aside files one after another. Nothing from the instance
// names anything here: the file is "held", and each function's files are stretches of it. The
// file and the folder go when the holder goes, and a signal that ends the tool removes them too.
class HeldFiles {
 public:
  explicit HeldFiles(const utils::Environment& env) : env_(env) {}
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;
  ~HeldFiles();

  // Writes the contents of files to the end of the held file and lets each item name its stretch
  // there instead (Disk), its Content freed. On failure (the folder cannot be made, the disk is
  // full) the held file is cut back to where it was and files are left as they were. Errors:
  // "cannot set the files aside for their deploy: <why>".
  Status SetAside(std::vector<model::FileItem>& files);

  // The stretch [offset, offset + size) of the held file, as SetAside names it.
  model::DiskSpan Span(uint64_t offset, uint64_t size) const;
  // The bytes set aside so far (the held file's size).
  uint64_t size() const { return end_; }
  // The private folder, empty until the first SetAside.
  const std::string& folder() const { return folder_; }

 private:
  Status create();

  const utils::Environment& env_;
  std::string folder_;
  std::string path_;
  utils::Fd fd_;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  uint64_t end_ = 0;
  int guard_ = -1;               // the slot of the signal-time clean-up
  std::optional<Error> broken_;  // why the held file could not be made
};

// The files of one function from its download to its deploy, packed into one block: each file's
// name and size, and its content, or where it lies in the held file once set aside. Ten thousand
// small functions waiting for their deploy thus cost one allocation each. Contents beyond the
// first kPackedContents bytes of a function keep their own strings, moved rather than copied, so
// that packing a large function never holds it twice.
class WaitingFiles {
 public:
  static constexpr size_t kPackedContents = size_t{64} << 10;

  WaitingFiles() = default;
  // files as they are, in order, their contents moved out; a file on disk must be a stretch of
  // the run's held file (SetAside's doing).
  explicit WaitingFiles(std::vector<model::FileItem>&& files);

  size_t count() const;
  // The files as they were given, their contents moved out: once only. held: the holder whose
  // stretches they name.
  std::vector<model::FileItem> Take(const HeldFiles& held);

 private:
  std::unique_ptr<char[]> block_;
  std::unique_ptr<std::vector<std::string>> unpacked_;  // the contents beyond the block's share
};

}  // namespace tarrow::cmd
