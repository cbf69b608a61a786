// Small pieces shared by everything that works with file descriptors and errno.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "utils/base/result.h"

namespace tarrow::utils {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (never retried on EINTR: on Linux it is gone either way).
  void Close() { Reset(-1); }
  void Reset(int fd);

 private:
  int fd_ = -1;
};

// strerror's text with a lower-case first letter, as error texts are written here ("no such
// file or directory"); a word in capitals such as "EOF" keeps them.
std::string ErrnoText(int err);

// A failed system call's error as written here: "<op> <path>: <errno text>" ("open a.ts: no such
// file or directory").
Error SysError(std::string_view op, std::string_view path, int err);

// Writes all of data to fd, going on after short writes and interruptions: 0, or the errno of the
// failure (EIO for a write that took nothing). For a caller that keeps the errno itself (an
// output stream reports it when it is flushed).
[[nodiscard]] int WriteAllErrno(int fd, std::string_view data);

// WriteAllErrno for a file: the error names it by path, "write <path>: <errno text>".
Status WriteAll(int fd, std::string_view data, const std::string& path);

// WriteAllErrno for a write whose failure is worth no word (a terminal courtesy): a failure is
// dropped here, on purpose.
void WriteAllBestEffort(int fd, std::string_view data);

}  // namespace tarrow::utils
