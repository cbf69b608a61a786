/*
 * Reads a whole file into memory, or only identifies it, once it is open and its descriptor has
 * told what it is. The checks are made on that descriptor, so a path swapped meanwhile cannot
 * change which file they apply to. When limits are set, ReadRegularFile passes each piece through
 * a LimitCheck before keeping it, and the first limit broken ends the read with an error and no
 * content. IsDirectory opens nothing and goes by the path alone.
 */
#include "utils/fs/file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "utils/base/sys.h"

namespace tarrow::utils {

namespace {

// Pieces read at a time while limits are checked, so that a bad file is left early.
constexpr size_t kCheckedPiece = 16384;

// Follows the limits across the pieces of one file.
class LimitCheck {
 public:
  // Both arguments are kept by reference, so they must outlive the checker; in ReadRegularFile
  // they are its own parameters.
  LimitCheck(const ReadLimits& limits, const std::string& path) : limits_(limits), path_(path) {}

  bool active() const { return limits_.text || limits_.maxLineBytes > 0 || limits_.maxBytes > 0; }

  Status CheckSize(uint64_t size) const {
    if (limits_.maxBytes == 0 || size <= limits_.maxBytes) return {};
    return Error(path_ + " is larger than " + std::to_string(limits_.maxBytes) + " bytes",
                 ErrorKind::TooLarge);
  }

  Status Check(std::string_view piece) {
    bytes_ += piece.size();
    if (Status st = CheckSize(bytes_); !st.ok()) return st;
    // line_ and lineBytes_ carry over between calls, so a line split across two pieces is still
    // measured whole. The newline is not counted: with maxLineBytes 3, "abc" and its newline pass,
    // while "abcd" fails at the d without waiting for the line's end.
    for (const char c : piece) {
      if (c == '\n') {
        ++line_;
        lineBytes_ = 0;
      } else if (c == '\0' && limits_.text) {
        return Error(path_ + " is not a text file (NUL byte on line " + std::to_string(line_) +
                     ")");
      } else if (limits_.maxLineBytes > 0 && ++lineBytes_ > limits_.maxLineBytes) {
        return Error(path_ + ": line " + std::to_string(line_) + " is longer than " +
                     std::to_string(limits_.maxLineBytes) + " bytes");
      }
    }
    return {};
  }

 private:
  const ReadLimits& limits_;
  const std::string& path_;
  size_t line_ = 1;
  size_t lineBytes_ = 0;
  uint64_t bytes_ = 0;
};

// The file systems whose files the kernel makes as they are read, with a size that says nothing.
bool madeAsRead(uint32_t type) {
  switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, const ReadLimits& limits) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return SysError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SysError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return SysError("read", path, EISDIR);
  const bool pipe = limits.pipes && S_ISFIFO(st.st_mode);
  if (!S_ISREG(st.st_mode) && !pipe) {
    return Error("read " + path + ": not a regular file", ErrorKind::NotRegularFile);
  }

  LimitCheck check(limits, path);
  if (!pipe) {
    if (Status sized = check.CheckSize(static_cast<uint64_t>(st.st_size)); !sized.ok()) {
      return sized.error();
    }
  }
  std::string content;
  try {
    // Sized once from fstat; a file that turns out longer (it grew meanwhile) is appended to. A
    // file read under limits grows as it passes them instead: a huge one is refused early.
    if (!check.active() && !pipe) content.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    char more[16384];
    for (;;) {
      // full means content has no unfilled room, so bytes go through the stack buffer and are
      // appended. If a 100-byte file read without limits fills content at once, the next read goes
      // to more, gets 0 and ends the loop without enlarging content.
      const bool full = got == content.size();
      char* into = full ? more : content.data() + got;
      size_t want = full ? sizeof more : content.size() - got;
      if (check.active()) want = std::min(want, kCheckedPiece);
      const ssize_t n = ::read(fd.get(), into, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (pipe && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          // A writer is there but has nothing yet. (With none at all, read gives EOF at once.)
          pollfd p{fd.get(), POLLIN, 0};
          // A signal during the wait is no failure: the read is tried again. There is no timeout,
          // so a silent writer holds the caller here.
          if (::poll(&p, 1, -1) < 0 && errno != EINTR) return SysError("read", path, errno);
          continue;
        }
        return SysError("read", path, errno);
      }
      if (n == 0) break;
      if (check.active()) {
        Status checked = check.Check(std::string_view(into, static_cast<size_t>(n)));
        if (!checked.ok()) return checked.error();
      }
      if (full) content.append(more, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
    }
    // Cuts off the zero-filled tail when the file gave fewer bytes than fstat reported, for
    // instance because it shrank.
    content.resize(got);
  } catch (const std::bad_alloc&) {
    return SysError("read", path, ENOMEM);
  } catch (const std::length_error&) {
    return SysError("read", path, EFBIG);
  }
  return content;
}

Result<FileIdentity> IdentifyReadableFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return SysError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SysError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return SysError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) {
    return Error("read " + path + ": not a regular file", ErrorKind::NotRegularFile);
  }
  struct statfs fs {};
  if (::fstatfs(fd.get(), &fs) != 0) return SysError("stat", path, errno);
  // f_type is signed on some platforms, so it is brought to 32 unsigned bits to match magic
  // numbers with the top bit set.
  return FileIdentity{static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_dev),
                      static_cast<uint64_t>(st.st_ino),
                      !madeAsRead(static_cast<uint32_t>(fs.f_type))};
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  // Any failure of stat, such as a missing path, gives false as well.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tarrow::utils
