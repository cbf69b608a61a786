// A request body made of stretches in memory and stretches of files on disk, read as it is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "client/http.h"
#include "model/model.h"
#include "utils/base/result.h"
#include "utils/base/sys.h"

namespace tarrow::client {

// One stretch of a body: bytes in memory, or, when disk is set, a stretch of a file. Neither is
// owned: both stay alive as long as the source that reads them.
struct BodySegment {
  std::string_view bytes;
  const model::DiskSpan* disk = nullptr;

  uint64_t Size() const { return disk != nullptr ? disk->size : bytes.size(); }
};

// Reads its segments one after another. A file is opened when its stretch is reached and read
// straight into the caller's buffer; it must still be the file that was seen (same device and
// inode, regular) and hold its stretch, checked before the first of its bytes and again before the
// last of them are given: a file that vanished, was replaced, shrank or grew fails the read, so
// the body never disagrees with the length Size() promised.
class SegmentSource : public BodySource {
 public:
  explicit SegmentSource(std::vector<BodySegment> segments);

  uint64_t Size() const override { return size_; }
  Result<size_t> Read(char* buffer, size_t room) override;
  bool Seek(uint64_t offset) override;

  // The first failure of a read, if any. Errors: "open <path>: ...", "read <path>: ...",
  // "<path> was replaced after it was loaded", "<path> is no longer a regular file",
  // "<path> changed size after it was loaded (was N bytes, now M)".
  const std::optional<Error>& failure() const { return failure_; }

 private:
  Status openFile(const model::DiskSpan& span);
  Status checkFile(const model::DiskSpan& span);
  Result<size_t> readFile(const model::DiskSpan& span, char* buffer, size_t room);

  std::vector<BodySegment> segments_;
  uint64_t size_ = 0;
  size_t index_ = 0;     // the segment being read
  uint64_t offset_ = 0;  // bytes of it already given
  utils::Fd file_;       // the file of the segment being read, once opened
  std::optional<Error> failure_;
};

}  // namespace tarrow::client
