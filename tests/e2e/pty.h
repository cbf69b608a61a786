// Running the built tarrow under a pseudo-terminal that the test opens, and reading the screen it
// leaves through a small model of a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"

namespace tarrow::test {

// What a terminal `width` columns wide (0: without end) shows after these bytes: lines of cells
// (one code point each), a cursor that \r sends to the line's start, \n to the next line, ESC[2K
// clearing its line in place, ESC[nA moving it up n lines and ESC[J clearing from it to the end of
// the screen. A character written in the last column leaves the cursor there, and the next one
// goes to the start of the next row, as terminals wrap. A narrower window never rewraps lines.
std::string Screen(std::string_view bytes, size_t width = 0);

// tarrow started with standard output on a pseudo-terminal and standard error on the same one,
// or on a pipe of its own.
class PtyTarrow {
 public:
  PtyTarrow(const std::vector<std::string>& args, const Env& env, const std::string& cwd,
            bool stderrOnPipe, unsigned short columns = 200) {
    winsize ws{};
    ws.ws_col = columns;
    ws.ws_row = 50;
    int errPipe[2] = {-1, -1};
    if (stderrOnPipe && ::pipe(errPipe) != 0) return;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (stderrOnPipe) ::dup2(errPipe[1], STDERR_FILENO);
      // HOME as ours: Deno keeps its module cache under it. env may replace any of these.
      const char* home = std::getenv("HOME");
      Env all = {{"PATH", std::getenv("PATH")}, {"TZ", "UTC"}, {"HOME", home ? home : cwd}};
      for (const auto& [k, v] : env) all[k] = v;
      std::vector<std::string> envText;
      for (const auto& [k, v] : all) envText.push_back(k + "=" + v);
      ExecTarrow(args, std::move(envText), cwd);
    }
    if (stderrOnPipe) {
      ::close(errPipe[1]);
      errFd_ = errPipe[0];
    }
  }
  ~PtyTarrow() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (errFd_ >= 0) ::close(errFd_);
  }

  // Reads the terminal (and the pipe) until the terminal's bytes hold text, or the process ends,
  // or the limit passes.
  bool ReadUntil(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (term_.find(text) == std::string::npos) {
      if (!readSome(deadline)) return false;
    }
    return true;
  }
  // Reads to the end and returns the exit status.
  int Finish() {
    while (readSome(Clock::now() + std::chrono::seconds(60))) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // Types on the terminal's keyboard.
  void Type(std::string_view keys) {
    [[maybe_unused]] const ssize_t w = ::write(master_, keys.data(), keys.size());
  }
  // Changes the terminal's width, as a resized window does; the kernel tells the tool by SIGWINCH.
  void Resize(unsigned short cols) {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = 50;
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }
  const std::string& term() const { return term_; }
  const std::string& err() const { return err_; }

 private:
  bool readSome(Clock::time_point deadline) {
    std::vector<pollfd> fds = {{master_, POLLIN, 0}};
    if (errFd_ >= 0) fds.push_back({errFd_, POLLIN, 0});
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || ::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    if (fds.size() > 1 && fds[1].revents != 0) {
      const ssize_t n = ::read(errFd_, buf, sizeof buf);
      if (n > 0) err_.append(buf, static_cast<size_t>(n));
      if (n <= 0) {
        ::close(errFd_);
        errFd_ = -1;
      }
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return false;  // EIO once the last writer is gone
      term_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int errFd_ = -1;
  std::string term_, err_;
};

}  // namespace tarrow::test
