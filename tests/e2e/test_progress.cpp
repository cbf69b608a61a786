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
#include "e2e/pty.h"

namespace tarrow::test {
namespace {

const std::string kDeployPath = std::string(kFunctionsPath) + "/deploy";
constexpr std::string_view kEraseLine = "\r\x1b[2K";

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
