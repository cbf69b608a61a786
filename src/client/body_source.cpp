#include "client/body_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace tarrow::client {

SegmentSource::SegmentSource(std::vector<BodySegment> segments) : segments_(std::move(segments)) {
  for (const BodySegment& s : segments_) size_ += s.Size();
}

Status SegmentSource::checkFile(const model::DiskSpan& span) {
  struct stat st {};
  if (::fstat(file_.get(), &st) != 0) return utils::SysError("stat", span.path, errno);
  if (!S_ISREG(st.st_mode)) return Error(span.path + " is no longer a regular file");
  if (static_cast<uint64_t>(st.st_dev) != span.device ||
      static_cast<uint64_t>(st.st_ino) != span.inode) {
    return Error(span.path + " was replaced after it was loaded");
  }
  const auto now = static_cast<uint64_t>(st.st_size);
  if (span.whole ? now != span.size : now < span.offset + span.size) {
    return Error(span.path + " changed size after it was loaded (was " +
                 std::to_string(span.whole ? span.size : span.offset + span.size) + " bytes, now " +
                 std::to_string(now) + ")");
  }
  return {};
}

Status SegmentSource::openFile(const model::DiskSpan& span) {
  // Without blocking: a FIFO put in the file's place must not stall the upload waiting for a
  // writer (it is then refused as no longer regular).
  file_ = utils::Fd(::open(span.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file_.open()) return utils::SysError("open", span.path, errno);
  return checkFile(span);
}

Result<size_t> SegmentSource::readFile(const model::DiskSpan& span, char* buffer, size_t room) {
  if (!file_.open()) {
    if (Status opened = openFile(span); !opened.ok()) return opened.error();
  }
  const size_t want = static_cast<size_t>(std::min<uint64_t>(room, span.size - offset_));
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(file_.get(), buffer + got, want - got,
                              static_cast<off_t>(span.offset + offset_ + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return utils::SysError("read", span.path, errno);
    }
    if (n == 0) break;  // shorter than it was: the check below says so
    got += static_cast<size_t>(n);
  }
  // The stretch's last bytes are given only once the file is seen still to be what it was, so a
  // change is caught while the body is still short of its length.
  if (got < want || offset_ + got == span.size) {
    if (Status same = checkFile(span); !same.ok()) return same.error();
    if (got < want) return Error(span.path + " changed size after it was loaded");
  }
  return got;
}

Result<size_t> SegmentSource::Read(char* buffer, size_t room) {
  if (failure_) return *failure_;
  size_t filled = 0;
  while (filled < room && index_ < segments_.size()) {
    const BodySegment& s = segments_[index_];
    size_t n = 0;
    if (s.disk != nullptr) {
      Result<size_t> got = readFile(*s.disk, buffer + filled, room - filled);
      if (!got.ok()) {
        failure_ = got.error();
        file_.Close();
        return got.error();
      }
      n = got.value();
    } else {
      n = static_cast<size_t>(std::min<uint64_t>(room - filled, s.bytes.size() - offset_));
      std::memcpy(buffer + filled, s.bytes.data() + offset_, n);
    }
    filled += n;
    offset_ += n;
    if (offset_ == s.Size()) {
      file_.Close();
      ++index_;
      offset_ = 0;
    }
  }
  return filled;
}

bool SegmentSource::Seek(uint64_t offset) {
  if (failure_ || offset > size_) return false;
  file_.Close();
  index_ = 0;
  while (index_ < segments_.size() && offset >= segments_[index_].Size() && offset > 0) {
    offset -= segments_[index_].Size();
    ++index_;
  }
  offset_ = offset;
  return true;
}

}  // namespace tarrow::client
