/*
 * Wraps descriptor ownership, errno texts and complete writes. The write helpers all run the loop
 * in WriteAllErrno, which reports a bare errno; WriteAll turns that into an Error through
 * SysError, while WriteAllBestEffort drops it.
 */
#include "utils/base/sys.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarrow::utils {

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string ErrnoText(int err) {
  char buf[256];
  std::string s = ::strerror_r(err, buf, sizeof buf);  // the GNU one: returns the text
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error SysError(std::string_view op, std::string_view path, int err) {
  std::string s(op);
  s.append(" ").append(path).append(": ").append(ErrnoText(err));
  return Error(std::move(s));
}

int WriteAllErrno(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    // Interrupted before any byte was taken, so the same data is offered again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A zero return sets no errno, and going round again might never shrink data.
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  if (const int err = WriteAllErrno(fd, data); err != 0) {
    return SysError("write", path, err);
  }
  return {};
}

void WriteAllBestEffort(int fd, std::string_view data) {
  [[maybe_unused]] const int err = WriteAllErrno(fd, data);
}

}  // namespace tarrow::utils
