// The progress line on a terminal: the built tarrow run under a pseudo-terminal that the test
// opens, watched while the stand-in holds a deploy back, and the screen it leaves read through a
// small model of a terminal (carriage return, erase line, line feed).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace tarrow::test {
namespace {

const std::string kDeployPath = std::string(kFunctionsPath) + "/deploy";
constexpr std::string_view kEraseLine = "\r\x1b[2K";

// What a terminal `width` columns wide (0: without end) shows after these bytes: lines of cells
// (one code point each), a cursor that \r sends to the line's start, \n to the next line, ESC[2K
// clearing its line in place, ESC[nA moving it up n lines and ESC[J clearing from it to the end of
// the screen. A character written in the last column leaves the cursor there, and the next one
// goes to the start of the next row, as terminals wrap. A narrower window never rewraps lines.
std::string Screen(std::string_view bytes, size_t width = 0) {
  std::vector<std::vector<std::string>> lines(1);
  size_t row = 0, col = 0;
  bool pendingWrap = false;
  for (size_t i = 0; i < bytes.size();) {
    if (bytes.substr(i, 4) == "\x1b[2K") {
      lines[row].assign(lines[row].size(), " ");
      i += 4;
      continue;
    }
    if (bytes.substr(i, 3) == "\x1b[J") {
      if (lines[row].size() > col) lines[row].resize(col);
      lines.resize(row + 1);
      i += 3;
      continue;
    }
    if (bytes.substr(i, 2) == "\x1b[") {
      size_t j = i + 2, n = 0;
      while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9')
        n = n * 10 + (bytes[j++] - '0');
      if (j < bytes.size() && bytes[j] == 'A') {
        row -= std::min(row, n);
        i = j + 1;
        continue;
      }
    }
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      col = 0;
      pendingWrap = false;
      if (c == '\n' && ++row == lines.size()) lines.emplace_back();
      ++i;
      continue;
    }
    size_t len = 1;
    while (i + len < bytes.size() && (static_cast<unsigned char>(bytes[i + len]) & 0xC0) == 0x80) {
      ++len;
    }
    if (pendingWrap) {
      pendingWrap = false;
      col = 0;
      if (++row == lines.size()) lines.emplace_back();
    }
    auto& line = lines[row];
    if (line.size() <= col) line.resize(col + 1, " ");
    line[col] = std::string(bytes.substr(i, len));
    if (width > 0 && col + 1 == width) {
      pendingWrap = true;
    } else {
      ++col;
    }
    i += len;
  }
  std::string out;
  for (size_t r = 0; r < lines.size(); ++r) {
    std::string text;
    for (const auto& cell : lines[r]) text += cell;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text;
    if (r + 1 < lines.size()) out += '\n';
  }
  return out;
}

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
      // HOME as ours: Deno keeps its module cache under it.
      const char* home = std::getenv("HOME");
      std::vector<std::string> envText = {"PATH=" + std::string(std::getenv("PATH")), "TZ=UTC",
                                          "HOME=" + std::string(home ? home : cwd.c_str())};
      for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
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

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("korvanta/functions/hello/index.ts", std::string(300000, 'x'));
    // A fixed answer, so that every run prints the same.
    server.Override(
        OverrideRule{.method = "POST", .path = kDeployPath, .status = 201, .body = R"({"ok":1})"}
            .Times(0));
  }
  Env settings() const {
    return {{"KORVANTA_API_URL", server.url()}, {"KORVANTA_API_KEY", StandIn::kApiKey}};
  }
  // What deploy prints with nothing but pipes around it.
  std::string plainOutput() const {
    const RunResult r = RunTarrow({"deploy", "hello"}, settings(), dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  StandIn server;
  TempDir dir;
};

TEST_F(ProgressTest, ShownWhileTheUploadRunsAndGoneFromTheFinalScreen) {
  const std::string expected = plainOutput();
  server.Hold("POST", kDeployPath);
  Env env = settings();
  env["TERM"] = "xterm";
  PtyTarrow t({"deploy", "hello"}, env, dir.path(), false);
  ASSERT_TRUE(t.ReadUntil("Uploading ", std::chrono::seconds(30))) << t.term();
  ASSERT_TRUE(server.WaitForHeld("POST", kDeployPath));
  // The whole body is out while the instance holds its answer.
  EXPECT_TRUE(t.ReadUntil("Uploaded 293.5 KiB, waiting for the answer", std::chrono::seconds(5)))
      << t.term();
  server.Release("POST", kDeployPath);
  EXPECT_EQ(t.Finish(), 0);
  EXPECT_NE(t.term().find(kEraseLine), std::string::npos);
  // The terminal turns each line feed into CR LF; the screen is the same.
  EXPECT_EQ(Screen(t.term()), expected);
}

// Ctrl-C while the line is shown: the tool dies of the signal, and the screen keeps the command's
// own lines up to there, with no trace of the line.
TEST_F(ProgressTest, InterruptErasesTheLine) {
  const std::string plain = plainOutput();
  const std::string upTo = "⏳ Deploying...\n";
  ASSERT_NE(plain.find(upTo), std::string::npos) << plain;
  server.Hold("POST", kDeployPath);
  Env env = settings();
  env["TERM"] = "xterm";
  PtyTarrow t({"deploy", "hello"}, env, dir.path(), false);
  ASSERT_TRUE(t.ReadUntil("waiting for the answer", std::chrono::seconds(30))) << t.term();
  t.Signal(SIGINT);
  EXPECT_EQ(t.Finish(), 128 + SIGINT);
  server.Release("POST", kDeployPath);
  EXPECT_EQ(Screen(t.term()), plain.substr(0, plain.find(upTo) + upTo.size()));
}

// Ctrl-C typed over a line as wide as the terminal lets it be: the terminal echoes "^C" after
// it, which must not wrap to a row of its own, or the line above would stay on the screen.
TEST_F(ProgressTest, CtrlCOverAFullWidthLine) {
  const std::string plain = plainOutput();
  const std::string upTo = "⏳ Deploying...\n";
  ASSERT_NE(plain.find(upTo), std::string::npos) << plain;
  constexpr unsigned short kColumns = 30;  // the line says more than that
  server.Hold("POST", kDeployPath);
  Env env = settings();
  env["TERM"] = "xterm";
  PtyTarrow t({"deploy", "hello"}, env, dir.path(), false, kColumns);
  ASSERT_TRUE(t.ReadUntil("Uploaded 293.5 KiB, waiting", std::chrono::seconds(30))) << t.term();
  t.Type("\x03");
  EXPECT_EQ(t.Finish(), 128 + SIGINT);
  server.Release("POST", kDeployPath);
  const std::string before = Screen(plain.substr(0, plain.find(upTo) + upTo.size()), kColumns);
  const std::string screen = Screen(t.term(), kColumns);
  // Whether the echo comes before or after the tool erases the line is the terminal's affair.
  EXPECT_TRUE(screen == before || screen == before + "^C") << screen;
}

// Off wherever it is not wanted: standard error on a pipe (though standard output is a
// terminal), a terminal that cannot move its cursor, and the user's own switch.
TEST_F(ProgressTest, NeverWhereItIsNotWanted) {
  const std::string expected = plainOutput();
  struct Case {
    const char* name;
    Env env;
    bool stderrOnPipe;
  } cases[] = {
      {"stderr on a pipe", {{"TERM", "xterm"}}, true},
      {"dumb terminal", {{"TERM", "dumb"}}, false},
      {"switched off", {{"TERM", "xterm"}, {"TARROW_NO_PROGRESS", "1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Hold("POST", kDeployPath);
    Env env = settings();
    env.insert(c.env.begin(), c.env.end());
    PtyTarrow t({"deploy", "hello"}, env, dir.path(), c.stderrOnPipe);
    ASSERT_TRUE(server.WaitForHeld("POST", kDeployPath));
    // Long enough for several reports of the transfer, had they been wanted.
    t.ReadUntil("never printed", std::chrono::milliseconds(1200));
    server.Release("POST", kDeployPath);
    EXPECT_EQ(t.Finish(), 0);
    EXPECT_EQ(t.term().find('\x1b'), std::string::npos) << t.term();
    EXPECT_EQ(t.err(), "");
    EXPECT_EQ(Screen(t.term()), expected);
  }
}

// A sync on a terminal: while the output waits for a body, then for a deploy, the line names the
// function in hand of how many, and a large body shows its unpacking; the final screen is the
// plain output.
TEST(SyncProgressTest, FunctionInHandOfHowMany) {
  StandIn source({"--api-key", StandIn::kApiKey});
  StandIn target({"--api-key", "target-key"});
  TempDir cwd;
  // Text that hardly compresses, so that the body stays large.
  std::string large;
  for (uint32_t x = 1; large.size() < 400000;) {
    x = x * 1103515245u + 12345u;
    large += static_cast<char>('!' + (x >> 16) % 90);
    if (large.back() == '\\' || large.back() == '"') large.back() = '_';
  }
  source.SeedFunctions(R"([{"slug": "a", "files": [{"name": "index.ts", "content": "1"}]},)"
                       R"( {"slug": "b", "files": [{"name": "index.ts", "content": ")" +
                       large + R"("}]}])");
  const std::vector<std::string> args = {
      "sync",       "--all",        "--source-key", StandIn::kApiKey, "--source-url",
      source.url(), "--target-key", "target-key",   "--target-url",   target.url()};
  const RunResult plain = RunTarrow(args, {}, cwd.path());
  ASSERT_EQ(plain.status, 0) << plain.out;

  const std::string bBody = std::string(kFunctionsPath) + "/b/body";
  source.Hold("GET", bBody);
  target.Hold("POST", kDeployPath, 0);
  PtyTarrow t(args, {{"TERM", "xterm"}}, cwd.path(), false);
  ASSERT_TRUE(t.ReadUntil("Function 2 of 2 (b) · Waiting for the answer", std::chrono::seconds(30)))
      << t.term();
  source.Release("GET", bBody);
  EXPECT_TRUE(t.ReadUntil("Function 2 of 2 (b) · Unpacking ", std::chrono::seconds(30)))
      << t.term();
  ASSERT_TRUE(target.WaitForHeld("POST", kDeployPath, 1)) << t.term();
  EXPECT_TRUE(t.ReadUntil("Function 1 of 2 (a) · Uploaded ", std::chrono::seconds(30))) << t.term();
  target.Release("POST", kDeployPath);
  EXPECT_EQ(t.Finish(), 0);
  EXPECT_EQ(Screen(t.term()), plain.out);
}

// The commands whose request moves next to nothing: once one has waited more than a second, the
// line counts the seconds, and it is gone from the final screen.
TEST(WaitingLineTest, EveryRequestThatWaitsSaysSo) {
  StandIn server;
  TempDir cwd;
  server.SeedFunctions(R"([{"slug": "x"}])");
  const Env settings = {{"KORVANTA_API_URL", server.url()}, {"KORVANTA_API_KEY", StandIn::kApiKey}};
  const std::string secrets = kSecretsPath;
  struct Case {
    std::vector<std::string> args;
    std::string method, path;
  } cases[] = {
      {{"list"}, "GET", kFunctionsPath},
      {{"delete", "-s", "x"}, "DELETE", std::string(kFunctionsPath) + "/x"},
      {{"secrets", "list"}, "GET", secrets},
      {{"secrets", "set", "A=1"}, "POST", secrets},
      {{"secrets", "unset", "A"}, "DELETE", secrets},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    server.Override(OverrideRule{.method = c.method, .path = c.path, .status = 200, .body = "[]"});
    const RunResult plain = RunTarrow(c.args, settings, cwd.path());
    server.Reset();
    server.Override(OverrideRule{.method = c.method, .path = c.path, .status = 200, .body = "[]"});
    server.Hold(c.method, c.path);
    Env env = settings;
    env["TERM"] = "xterm";
    PtyTarrow t(c.args, env, cwd.path(), false);
    ASSERT_TRUE(server.WaitForHeld(c.method, c.path));
    EXPECT_TRUE(t.ReadUntil("Waiting for the answer · 1 s", std::chrono::seconds(30))) << t.term();
    server.Release(c.method, c.path);
    EXPECT_EQ(t.Finish(), plain.status);
    EXPECT_EQ(Screen(t.term()), plain.out);
    server.Reset();
  }
}

// A narrower terminal: the line is drawn again, cut to the new width less two columns, and the
// final screen is still the plain output. In a terminal that rewraps its lines (tmux says so in
// TMUX), the 28 columns of the old line now take three rows of 12, and all three are cleared;
// elsewhere only the cursor's row is, since the rows above hold the command's own output.
TEST(WaitingLineTest, ResizeRedrawsAtTheNewWidth) {
  StandIn server;
  TempDir cwd;
  const Env settings = {{"KORVANTA_API_URL", server.url()}, {"KORVANTA_API_KEY", StandIn::kApiKey}};
  const RunResult plain = RunTarrow({"list"}, settings, cwd.path());
  for (const bool rewraps : {false, true}) {
    SCOPED_TRACE(rewraps ? "rewrapping terminal" : "cutting terminal");
    server.Reset();
    server.Hold("GET", kFunctionsPath);
    Env env = settings;
    env["TERM"] = "xterm";
    if (rewraps) env["TMUX"] = "/tmp/tmux-0/default,1,0";
    PtyTarrow t({"list"}, env, cwd.path(), false);
    ASSERT_TRUE(t.ReadUntil("Waiting for the answer · 1 s", std::chrono::seconds(30))) << t.term();
    t.Resize(12);
    const std::string erase = rewraps ? "\x1b[2A\r\x1b[J" : std::string(kEraseLine);
    EXPECT_TRUE(t.ReadUntil("s" + erase + "Waiting fo", std::chrono::seconds(10))) << t.term();
    EXPECT_TRUE(t.ReadUntil(std::string(kEraseLine) + "Waiting fo" + std::string(kEraseLine),
                            std::chrono::seconds(10)))
        << t.term();
    server.Release("GET", kFunctionsPath);
    EXPECT_EQ(t.Finish(), 0);
    // The model of a terminal does not rewrap, so it can follow only the cutting kind.
    if (!rewraps) {
      EXPECT_EQ(Screen(t.term()), plain.out);
    }
  }
}

}  // namespace
}  // namespace tarrow::test
