#include "utils/process/process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace tarrow::utils {
namespace {

// The options of a child that inherits this process's environment.
ProcessOptions inherited() { return {.env = Environment::OfProcess()}; }

ProcessResult MustRun(const std::vector<std::string>& argv, std::string_view input = "",
                      const ProcessOptions& options = inherited()) {
  Result<ProcessResult> r = RunChild(argv, input, options);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? r.value() : ProcessResult{};
}

TEST(RunChild, PassesInputThroughAndCollectsBothStreams) {
  ProcessResult r = MustRun({"sh", "-c", "cat; echo oops >&2"}, "hello\n");
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_TRUE(r.Succeeded());
  EXPECT_EQ(r.Describe(), "exit status 0");
}

// Far more than a pipe buffer holds, so a runner that wrote all input before reading, or read
// one stream to its end before the other, would deadlock here.
TEST(RunChild, LargeInputAndOutputOnBothStreamsAtOnce) {
  std::string input(8 << 20, 'x');
  for (size_t i = 0; i < input.size(); i += 4093) input[i] = static_cast<char>('a' + i % 26);
  ProcessResult r = MustRun({"sh", "-c", "tee /dev/stderr"}, input);
  EXPECT_TRUE(r.Succeeded()) << r.Describe();
  EXPECT_TRUE(r.out == input) << "stdout differs, size " << r.out.size();
  EXPECT_TRUE(r.err == input) << "stderr differs, size " << r.err.size();
}

// The child exits without reading: writing the rest must neither kill us with SIGPIPE nor hang.
TEST(RunChild, ChildThatReadsNothingGetsLargeInput) {
  std::string input(16 << 20, 'y');
  ProcessResult r = MustRun({"true"}, input);
  EXPECT_TRUE(r.Succeeded());
  // Our own SIGPIPE handling is left as it was: nothing pending, not blocked.
  sigset_t set;
  sigemptyset(&set);
  sigpending(&set);
  EXPECT_FALSE(sigismember(&set, SIGPIPE));
  sigprocmask(SIG_BLOCK, nullptr, &set);
  EXPECT_FALSE(sigismember(&set, SIGPIPE));
}

TEST(RunChild, ReportsExitCodesAndSignals) {
  struct Case {
    std::string script;
    int exitCode;
    int signal;
    std::string described;
  };
  const Case cases[] = {
      {"exit 3", 3, 0, "exit status 3"},
      {"exit 255", 255, 0, "exit status 255"},
      {"kill -KILL $$", -1, SIGKILL, "signal: killed"},
      {"kill -TERM $$", -1, SIGTERM, "signal: terminated"},
      {"kill -USR1 $$", -1, SIGUSR1, "signal: user defined signal 1"},
  };
  for (const Case& c : cases) {
    ProcessResult r = MustRun({"sh", "-c", c.script});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.script;
    EXPECT_EQ(r.signal, c.signal) << c.script;
    EXPECT_FALSE(r.Succeeded()) << c.script;
    EXPECT_EQ(r.Describe(), c.described) << c.script;
  }
}

TEST(ProcessResult, DescribesSignalsInWords) {
  struct Case {
    int signal;
    bool core;
    std::string described;
  };
  const Case cases[] = {
      {SIGSEGV, false, "signal: segmentation fault"},
      {SIGABRT, true, "signal: aborted (core dumped)"},
      {SIGINT, false, "signal: interrupt"},
      {SIGPIPE, false, "signal: broken pipe"},
      {SIGRTMIN + 1, false, "signal: signal " + std::to_string(SIGRTMIN + 1)},
  };
  for (const Case& c : cases) {
    ProcessResult r;
    r.signal = c.signal;
    r.coreDumped = c.core;
    EXPECT_EQ(r.Describe(), c.described);
  }
}

// A signal ignored or blocked in our process must not stay ignored or blocked in the child.
TEST(RunChild, ChildStartsWithDefaultSignals) {
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ign, &old);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, &oldMask);
  ProcessResult term = MustRun({"sh", "-c", "kill -TERM $$; exit 0"});
  ProcessResult usr1 = MustRun({"sh", "-c", "kill -USR1 $$; exit 0"});
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGTERM, &old, nullptr);
  EXPECT_EQ(term.signal, SIGTERM);
  EXPECT_EQ(usr1.signal, SIGUSR1);
}

TEST(RunChild, MissingProgramIsAStartFailure) {
  Result<ProcessResult> r = RunChild({"no-such-program-here"}, "", inherited());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "exec: \"no-such-program-here\": executable file not found in $PATH");

  Result<ProcessResult> direct = RunChild({"/nonexistent/prog"}, "input", inherited());
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().text(), "fork/exec /nonexistent/prog: no such file or directory");

  Result<ProcessResult> none = RunChild({}, "", inherited());
  EXPECT_FALSE(none.ok());
}

class TempDirFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarrow-process-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

using RunChildFiles = TempDirFixture;

TEST_F(RunChildFiles, FindsProgramsThroughPathButNeverRelativeEntries) {
  std::string prog = dir_ + "/hello-prog";
  std::ofstream(prog) << "#!/bin/sh\necho found\n";
  std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
  const ProcessOptions ours = inherited();
  const std::string oldPath = ours.env.Get("PATH").value_or("");
  std::string oldCwd = std::filesystem::current_path().string();

  // The PATH searched is the one of the environment given, not the process's own.
  const ProcessOptions listed = {.env =
                                     ours.env.With("PATH", "/nonexistent:" + dir_ + ":" + oldPath)};
  Result<ProcessResult> found = RunChild({"hello-prog"}, "", listed);
  Result<ProcessResult> unlisted = RunChild({"hello-prog"}, "", ours);
  Result<ProcessResult> noPath = RunChild({"sh", "-c", "true"}, "", {.env = Environment()});

  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const ProcessOptions relativeEntry = {.env = ours.env.With("PATH", ":" + oldPath)};
  Result<ProcessResult> relative = RunChild({"hello-prog"}, "", relativeEntry);
  ASSERT_EQ(chdir(oldCwd.c_str()), 0);

  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(found.value().out, "found\n");
  ASSERT_FALSE(unlisted.ok());
  EXPECT_EQ(unlisted.error().text(), "exec: \"hello-prog\": executable file not found in $PATH");
  ASSERT_FALSE(noPath.ok());
  EXPECT_EQ(noPath.error().text(), "exec: \"sh\": executable file not found in $PATH");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().text(),
            "exec: \"hello-prog\": cannot run executable found relative to current directory");
}

TEST_F(RunChildFiles, NonExecutableFileIsNotFound) {
  std::string prog = dir_ + "/plain";
  std::ofstream(prog) << "echo no\n";
  Result<ProcessResult> r = RunChild({prog}, "", inherited());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "fork/exec " + prog + ": permission denied");
}

TEST_F(RunChildFiles, HonoursEnvironmentAndWorkingDirectory) {
  ProcessOptions options;
  options.env = Environment({"ONLY=this one", "PATH=/usr/bin:/bin"});
  options.cwd = dir_;
  ProcessResult r = MustRun({"sh", "-c", "pwd; env | sort"}, "", options);
  std::string realDir = std::filesystem::canonical(dir_).string();
  // sh adds PWD (and may add SHLVL and _) of its own; nothing of ours leaks in.
  EXPECT_EQ(r.out.substr(0, realDir.size() + 1), realDir + "\n");
  EXPECT_NE(r.out.find("\nONLY=this one\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("HOME="), std::string::npos) << r.out;

  options.cwd = dir_ + "/missing";
  Result<ProcessResult> bad = RunChild({"true"}, "", options);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "chdir " + dir_ + "/missing: no such file or directory");
}

// The descriptors this process has open, to show that a runner leaves none behind.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// True once pid is no child of ours any more: neither running nor left as a zombie.
bool Reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

using ChildProcessFiles = TempDirFixture;

// Send must not wait for the child: this one reads nothing until a file appears that the test
// only makes after handing over far more than a pipe holds, so a Send that waited would hang.
TEST_F(ChildProcessFiles, SendDoesNotWaitAndPiecesArriveInOrder) {
  const std::string go = dir_ + "/go";
  ChildProcess child;
  ASSERT_TRUE(
      child
          .Start({"sh", "-c", "while [ ! -e '" + go + "' ]; do sleep 0.01; done; cat"}, inherited())
          .ok());
  std::string want;
  for (int i = 0; i < 12; ++i) {
    std::string piece(1 << 20, static_cast<char>('a' + i));
    want += piece;
    ASSERT_TRUE(child.Send(std::move(piece)).ok());
  }
  std::ofstream(go) << "";
  ASSERT_TRUE(child.Write("tail").ok());
  want += "tail";
  ASSERT_TRUE(child.Send("!").ok());
  want += "!";
  Result<ProcessResult> r = child.Finish();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r.value().Succeeded()) << r.value().Describe();
  EXPECT_EQ(r.value().out.size(), want.size());
  EXPECT_TRUE(r.value().out == want);
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, InputAfterTheChildStoppedReadingIsDropped) {
  ChildProcess child;
  ASSERT_TRUE(child.Start({"sh", "-c", "head -c 3; echo; echo done >&2"}, inherited()).ok());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(child.Send(std::string(1 << 20, 'z')).ok());
  ASSERT_TRUE(child.Write(std::string(4 << 20, 'w')).ok());
  Result<ProcessResult> r = child.Finish();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().out, "zzz\n");
  EXPECT_EQ(r.value().err, "done\n");
  EXPECT_TRUE(r.value().Succeeded());
  sigset_t set;
  sigemptyset(&set);
  sigpending(&set);
  EXPECT_FALSE(sigismember(&set, SIGPIPE));
}

// Killed on request and when the object goes, reaped both times, and no descriptor left open on
// any way out, a failed start included.
TEST(ChildProcess, KilledReapedAndNothingLeftOpen) {
  const size_t before = OpenDescriptors();
  pid_t killed = -1, dropped = -1;
  {
    ChildProcess child;
    ASSERT_TRUE(child.Start({"sleep", "300"}, inherited()).ok());
    killed = child.pid();
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(child.Send(std::string(3 << 20, 'k')).ok());  // more than the pipe takes
    child.Kill();
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(Reaped(killed));
    child.Kill();  // nothing left to do
  }
  {
    ChildProcess child;
    ASSERT_TRUE(child.Start({"sleep", "300"}, inherited()).ok());
    dropped = child.pid();
  }
  EXPECT_TRUE(Reaped(dropped));
  {
    ChildProcess child;
    EXPECT_FALSE(child.Start({"/nonexistent/prog"}, inherited()).ok());
    EXPECT_FALSE(child.running());
    Result<ProcessResult> r = child.Finish();
    EXPECT_FALSE(r.ok());
  }
  {
    ChildProcess child;
    ASSERT_TRUE(child.Start({"cat"}, inherited()).ok());
    ASSERT_TRUE(child.Write("x").ok());
    Result<ProcessResult> r = child.Finish();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().out, "x");
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace tarrow::utils
