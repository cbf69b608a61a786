// The tool under faults of its surroundings: a full disk, resource limits, hostile answers and an
// extraction program that misbehaves. Each ends with a message that says what happened, and no
// file on disk is left damaged.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base64.h"
#include "e2e/harness.h"
#include "eszip.h"
#include "sanitizer.h"
#include "unit/local_server.h"

namespace tarrow::test {
namespace {

namespace fs = std::filesystem;

const std::string kDownloading = "📥 Downloading function: hello\n";

// The names in a directory, sorted.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A bundle the built-in reader leaves to Deno: it holds a redirect to a module that is not there.
std::string seedForDeno(const std::string& source) {
  return R"([{"slug": "hello", "eszip_base64": ")" +
         standin::Base64Encode(standin::WriteEszip(
             {{"/src/index.ts", source}, {"/src/gone.ts", "/src/missing.ts", true}})) +
         "\"}]";
}

// Downloads served by the stand-in and unpacked by a stand-in `deno` first on PATH, a shell
// script given per test, so that the faults are the only thing under test.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override { server.SeedFunctions(seedForDeno("x")); }

  // The stand-in deno: reads nothing, prints json.
  void fakeDeno(const std::string& script) {
    bin.Write("deno", "#!/bin/sh\n" + script + "\n");
    ASSERT_EQ(::chmod((bin / "deno").c_str(), 0755), 0);
  }
  // The stand-in deno printing these files as the extraction would.
  void extracts(const std::string& json) {
    bin.Write("files.json", json);
    fakeDeno("cat >/dev/null; cat '" + (bin / "files.json") + "'");
  }

  Env env() const {
    return {{"KORVANTA_API_URL", server.url()},
            {"KORVANTA_API_KEY", StandIn::kApiKey},
            {"TMPDIR", tmp.path()},
            {"PATH", bin.path() + ":" + getenv("PATH")}};
  }

  RunResult download(const std::vector<std::string>& limits,
                     std::vector<std::string> args = {"download", "-s", "hello"},
                     const std::string& cwd = "") {
    RunResult r = RunTarrowLimited(limits, args, env(), cwd.empty() ? dir.path() : cwd);
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "temporary files left in TMPDIR";
    return r;
  }

  StandIn server;
  TempDir dir, tmp, bin;
};

// The previous copy survives a write that cannot complete, no partial or temporary file stays,
// and the other files are still written.
TEST_F(FaultTest, FileSizeLimitKeepsThePreviousCopy) {
  dir.Write("hello/big.ts", "old copy");
  extracts(R"([{"name":"big.ts","content":")" + std::string(100000, 'x') +
           R"("},{"name":"small.ts","content":"ok"}])");
  RunResult r = download({"-f 64"});  // 32 KiB
  EXPECT_EQ(r.out, kDownloading +
                       "\n✅ Successfully downloaded 2 file(s):\n\n"
                       "❌ Failed to save file big.ts: write hello/big.ts: file too large\n"
                       "   ✓ small.ts (2 bytes)\n"
                       "\n📁 Files saved to: hello\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("hello/big.ts"), "old copy");
  EXPECT_EQ(listDir(dir / "hello"), (std::vector<std::string>{"big.ts", "small.ts"}));
}

TEST_F(FaultTest, FullDiskKeepsThePreviousCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string disk = dir.Mkdir("disk");
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  dir.Write("disk/hello/big.ts", "old copy");
  extracts(R"([{"name":"big.ts","content":")" + std::string(2 << 20, 'x') +
           R"("},{"name":"small.ts","content":"ok"}])");
  RunResult r = download({}, {"download", "-s", "hello", "-o", "disk"});
  EXPECT_EQ(r.out, kDownloading +
                       "\n✅ Successfully downloaded 2 file(s):\n\n"
                       "❌ Failed to save file big.ts: write disk/hello/big.ts: no space left on "
                       "device\n"
                       "   ✓ small.ts (2 bytes)\n"
                       "\n📁 Files saved to: disk/hello\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("disk/hello/big.ts"), "old copy");
  EXPECT_EQ(listDir(dir / "disk/hello"), (std::vector<std::string>{"big.ts", "small.ts"}));
}

// Few descriptors to spare: a bundle of more folders, there already, than the process may hold
// open is saved whole all the same.
TEST_F(FaultTest, ManyFoldersUnderADescriptorLimit) {
  std::string json = "[";
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "d" + std::to_string(i) + "/e/x.ts";
    dir.Mkdir("hello/d" + std::to_string(i) + "/e");
    json += std::string(i > 0 ? "," : "") + R"({"name":")" + name + R"(","content":"ok"})";
    lines.push_back("   ✓ " + name + " (2 bytes)");
  }
  extracts(json + "]");
  RunResult r = download({"-n 40"});
  std::string out = kDownloading + "\n✅ Successfully downloaded 300 file(s):\n\n";
  for (const std::string& l : lines) out += l + "\n";
  EXPECT_EQ(r.out, out + "\n📁 Files saved to: hello\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("hello/d299/e/x.ts"), "ok");
}

// A function folder made of ".." is resolved before names are compared with it: nothing lands
// one or two levels above it.
TEST_F(FaultTest, DotDotOutputFolderKeepsNamesInside) {
  extracts(R"([{"name":"/../x","content":"no"},{"name":"/../../x","content":"no"},)"
           R"({"name":"/ok.ts","content":"ok"}])");
  const std::string cwd = dir.Mkdir("a/b/c");
  server.Override({.method = "GET",
                   .path = std::string(kFunctionsPath) + "/hello/body",
                   .body = "x",
                   .times = 0});
  const std::string report =
      "\n✅ Successfully downloaded 3 file(s):\n\n"
      "❌ Failed to save file /../x: path leaves the function directory\n"
      "❌ Failed to save file /../../x: path leaves the function directory\n"
      "   ✓ /ok.ts (2 bytes)\n";
  RunResult r = download({}, {"download", "-s", "hello", "-o", ".."}, cwd);
  EXPECT_EQ(r.out, "📥 Downloading function: hello\n" + report + "\n📁 Files saved to: ../hello\n");
  r = download({}, {"download", "-s", "hello", "-o", "../.."}, cwd);
  EXPECT_EQ(r.out,
            "📥 Downloading function: hello\n" + report + "\n📁 Files saved to: ../../hello\n");
  EXPECT_EQ(dir.Read("a/b/hello/ok.ts"), "ok");
  EXPECT_EQ(dir.Read("a/hello/ok.ts"), "ok");
  EXPECT_FALSE(dir.Exists("a/b/x"));
  EXPECT_FALSE(dir.Exists("a/x"));
  EXPECT_FALSE(dir.Exists("x"));
}

// The extraction program flooding its standard error (kept to 1 MiB, the cut marked), or ending
// without reading its input (a bundle far larger than a pipe holds), neither hangs nor kills the
// tool.
TEST_F(FaultTest, MisbehavingExtractionProgram) {
  const std::string big = std::string(3 << 20, 'b');
  server.SeedFunctions(seedForDeno(big));
  const std::string failed =
      kDownloading + "❌ Download failed: failed to parse eszip: failed to execute eszip parsing: ";
  struct Case {
    std::string script, out;
    int status;
  };
  const Case cases[] = {
      {"head -c 4000000 /dev/zero | tr '\\0' e >&2; exit 1",
       failed + "exit status 1\nStderr: " + std::string(size_t{1} << 20, 'e') +
           "\n[diagnostics cut at 1 MiB]\n\n",
       1},
      {"exit 7", failed + "exit status 7\nStderr: \n", 1},
      {"echo '[]'", kDownloading + "⚠️  No files found\n", 0},
      {"kill -9 $$", failed + "signal: killed\nStderr: \n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    fakeDeno(c.script);
    RunResult r = download({});
    EXPECT_TRUE(r.out == c.out) << r.out.substr(0, 300);
    EXPECT_EQ(r.status, c.status);
  }
}

// download's only bundle, while the tool waits for Deno's answer: every signal that ends the tool
// ends Deno too, and no script is left behind.
TEST_F(FaultTest, EverySignalEndsDenoWhileItWorks) {
  const std::string pidFile = bin / "pid";
  fakeDeno("echo $$ > '" + pidFile + "'; exec sleep 600");
  for (const int sig :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
    SCOPED_TRACE(strsignal(sig));
    ::unlink(pidFile.c_str());
    LiveTarrow t({"download", "-s", "hello"}, env(), Stdout::Pipe, dir.path());
    std::optional<std::string> pid;
    // The shell makes the file before it writes the number: wait for the whole line.
    for (int i = 0; i < 3000 && !((pid = bin.Read("pid")) && pid->ends_with('\n')); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(pid && pid->ends_with('\n'));
    ASSERT_TRUE(t.ReadUntil(kDownloading));
    // The bundle is in and the tool waits for the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    t.Signal(sig);
    const RunResult r = t.Finish();
    EXPECT_EQ(r.status, 128 + sig);
    const pid_t deno = std::stoi(*pid);
    EXPECT_NE(::kill(deno, 0), 0) << "Deno outlived the tool";
    ::kill(deno, SIGKILL);
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the script was left behind";
  }
}

// Answers that cost more than they carry, and a process out of descriptors.
class HostileAnswerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new LocalServer();
    auto& s = server_->server();
    s.Get(R"(/claims/.*)", [](const httplib::Request&, httplib::Response& res) {
      // 256 MiB promised, ten bytes sent, then the connection closes.
      res.set_content_provider(size_t{256} << 20, "application/json",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write("[{\"slug\":1", 10);
                                 return false;
                               });
    });
    s.Post(R"(/stall/.*)", [](const httplib::Request&, httplib::Response& res) {
      // The deploy taken, then silence in the middle of the answer.
      res.status = 201;
      res.set_content_provider(100, "application/json",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write("{\"ok\"", 5);
                                 std::this_thread::sleep_for(std::chrono::seconds(3));
                                 return false;
                               });
    });
    s.Get(R"(/huge/.*)", [](const httplib::Request&, httplib::Response& res) {
      // A plain body of 3 GiB promised, its first bytes sent.
      res.set_content_provider(
          size_t{3} << 30, "application/octet-stream",
          [](size_t, size_t, httplib::DataSink& sink) { return sink.write("ESZIP2.3", 8); });
    });
    s.Get(R"(/header/.*)", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Large", std::string(1 << 20, 'h'));
      res.set_content("[]", "application/json");
    });
    server_->Start();
  }
  static void TearDownTestSuite() { delete server_; }

  static RunResult list(const std::string& prefix, const std::vector<std::string>& limits) {
    return RunTarrowLimited(
        limits, {"list"},
        {{"KORVANTA_API_URL", server_->url(prefix)}, {"KORVANTA_API_KEY", StandIn::kApiKey}});
  }
  static std::string failed(const std::string& error) {
    return "📋 Fetching functions list...\n\n❌ Failed to fetch list: " + error;
  }

  static LocalServer* server_;
};
LocalServer* HostileAnswerTest::server_ = nullptr;

TEST_F(HostileAnswerTest, ClaimedLengthIsNotReservedAhead) {
  if (kShadowMemory) {
    GTEST_SKIP() << "a sanitizer's shadow memory cannot fit an address space limit";
  }
  RunResult r = list("/claims", {"-v 200000"});  // 195 MiB
  EXPECT_EQ(r.out, failed("failed to read response: transfer closed with 268435446 bytes "
                          "remaining to read\n"));
  EXPECT_EQ(r.status, 1);
}

// A body without a coding is held to the same 2 GiB as a decoded one: one that claims more is
// refused as it starts to arrive, in every command.
TEST_F(HostileAnswerTest, PlainBodyPastTheCapIsRefused) {
  const Env env = {{"KORVANTA_API_URL", server_->url("/huge")},
                   {"KORVANTA_API_KEY", StandIn::kApiKey}};
  const RunResult download = RunTarrowLimited({}, {"download", "-s", "hello"}, env);
  EXPECT_EQ(download.out,
            kDownloading +
                "❌ Download failed: failed to read response data: decoded body exceeds 2 GiB\n");
  EXPECT_EQ(download.status, 1);
  const RunResult list = HostileAnswerTest::list("/huge", {});
  EXPECT_EQ(list.out, failed("failed to read response: decoded body exceeds 2 GiB\n"));
  EXPECT_EQ(list.status, 1);
}

TEST_F(HostileAnswerTest, CausesSayWhatHappened) {
  const std::string path = "/api/edge-api/v1/projects/default/functions";
  RunResult r = list("/header", {});
  EXPECT_EQ(r.out, failed("list request failed: Get \"" + server_->url("/header") + path +
                          "\": response header too large\n"));
  EXPECT_EQ(r.status, 1);
  // Out of descriptors, the connection cannot be opened, and the cause says so. How many the
  // process holds at start depends on what it inherits, so a few limits are tried: each either
  // leaves room to reach the server or fails with the cause, never with a misleading one.
  const std::string tooLarge = r.out;
  const std::string noSocket = failed("list request failed: Get \"" + server_->url("/header") +
                                      path + "\": cannot open a socket: too many open files\n");
  int refused = 0;
  // (Below 5 the sanitizer runtime itself has no room to start.)
  for (int n = 5; n <= 8; ++n) {
    r = list("/header", {"-n " + std::to_string(n)});
    if (r.out == noSocket) ++refused;
    EXPECT_TRUE(r.out == noSocket || r.out == tooLarge) << "-n " << n << ": " << r.out;
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_GT(refused, 0);
}

// An answer that goes silent after its success status fails like one cut short, and says that the
// instance had answered so: the function may be deployed.
TEST_F(HostileAnswerTest, SilenceAfterASuccessStatusIsNamed) {
  TempDir dir;
  dir.Write("korvanta/functions/hello/index.ts", "export {};\n");
  const std::string url = server_->url("/stall");
  const RunResult r = RunTarrow({"deploy", "hello"},
                                {{"KORVANTA_API_URL", url},
                                 {"KORVANTA_API_KEY", StandIn::kApiKey},
                                 {"TARROW_IDLE_TIMEOUT", "1"},
                                 {"TARROW_DEBUG", "1"}},
                                dir.path());
  EXPECT_TRUE(r.out.ends_with(
      "\n⏳ Deploying...\n❌ Deploy failed: request failed: Post \"" + url +
      "/api/edge-api/v1/projects/default/functions/deploy?slug=hello\": no byte sent or received "
      "for 1 s: 127.0.0.1 stopped answering (TARROW_IDLE_TIMEOUT sets the limit, in seconds) (the "
      "instance answered 201 Created, then the answer broke off: the function may be deployed)\n"))
      << r.out;
  EXPECT_EQ(r.status, 1);
  // The request's line names the status that came, too.
  EXPECT_NE(r.err.find("/deploy?slug=hello: status 201, sent "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tarrow::test
