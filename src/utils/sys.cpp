/*
 * Closes descriptors, words errno values and writes whole buffers, reporting failure as a Status.
 */
#include "utils/sys.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarrow::utils {

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // "No such file" becomes "no such file"; a text opening with two capitals keeps both.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error("write " + path + ": " + ErrnoText(errno));
    // A write may take only part of data; the rest goes round again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace tarrow::utils
