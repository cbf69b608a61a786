// The files of a transfer that wait for their deploy beyond the memory budget: set aside in a
// private folder under TMPDIR and read back for their deploy, with the same output and the same
// functions on the target as when they stay in memory; the folder goes on every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "base64.h"
#include "e2e/harness.h"
#include "encode.h"
#include "eszip.h"
#include "sanitizer.h"

namespace tarrow::test {
namespace {

constexpr const char* kTargetKey = "target-key";
const std::string kDeployPath = std::string(kFunctionsPath) + "/deploy";

std::string bodyPath(const std::string& slug) {
  return std::string(kFunctionsPath) + "/" + slug + "/body";
}

// A function of two files, the second of the given size.
std::string seedOf(const std::string& slug, size_t size) {
  std::string big;
  for (size_t i = 0; big.size() < size; ++i)
    big += "// " + slug + " line " + std::to_string(i) + "\n";
  big.resize(size);
  nlohmann::json files = nlohmann::json::array(
      {{{"name", "index.ts"},
        {"content", "import \"./lib.ts\";\nconsole.log(\"" + slug + "\");\n"}},
       {{"name", "lib.ts"}, {"content", big}}});
  return nlohmann::json{{"slug", slug}, {"files", files}}.dump();
}

class HeldFilesTest : public ::testing::Test {
 protected:
  HeldFilesTest() : source({"--api-key", StandIn::kApiKey}), target({"--api-key", kTargetKey}) {}
  ~HeldFilesTest() override { EXPECT_EQ(DirectoryEntries(tmp.path()), std::vector<std::string>{}); }

  std::vector<std::string> syncArgs() const {
    return {"sync",       "--all",        "--source-key", StandIn::kApiKey, "--source-url",
            source.url(), "--target-key", kTargetKey,     "--target-url",   target.url()};
  }
  Env env(const std::string& budget) const {
    return {{"TMPDIR", tmp.path()}, {"TARROW_AHEAD_BYTES", budget}};
  }
  // What the target stores of each function: its files, decoded.
  std::vector<std::pair<std::string, std::string>> storedFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& fn : nlohmann::json::parse(target.StoredFunctions())) {
      for (const auto& f : fn.at("files")) {
        files.emplace_back(
            fn.at("slug").get<std::string>() + "/" + f.at("name").get<std::string>(),
            standin::Base64Decode(f.at("content_base64").get<std::string>()).value_or("?"));
      }
    }
    return files;
  }

  StandIn source;
  StandIn target;
  TempDir cwd;
  TempDir tmp;
};

// Every function set aside (a budget of one byte) gives the output and the target of a run that
// holds them all in memory, byte for byte; while the deploys wait, the folder is private.
TEST_F(HeldFilesTest, SetAsideFilesAreDeployedAsIfHeldInMemory) {
  source.SeedFunctions("[" + seedOf("alpha", 300000) + "," + seedOf("beta", 0) + "," +
                       seedOf("gamma", 5) + "]");
  const RunResult inMemory = RunTarrow(syncArgs(), env("536870912"), cwd.path());
  ASSERT_EQ(inMemory.status, 0) << inMemory.out;
  const auto wantStored = storedFiles();
  ASSERT_EQ(wantStored.size(), 6u);
  target.SeedFunctions("[]");

  target.Hold("POST", kDeployPath);
  LiveTarrow t(syncArgs(), env("1"), Stdout::Pipe, cwd.path());
  ASSERT_TRUE(target.WaitForHeld("POST", kDeployPath));
  const std::vector<std::string> folders = DirectoryEntries(tmp.path());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].rfind("tarrow-held-", 0), 0u) << folders[0];
  struct stat st {};
  ASSERT_EQ(::stat((tmp / folders[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(DirectoryEntries(tmp / folders[0]), std::vector<std::string>{"held"});
  ASSERT_EQ(::stat((tmp / (folders[0] + "/held")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  target.Release("POST", kDeployPath);
  const RunResult spilled = t.Finish();

  EXPECT_EQ(spilled.out, inMemory.out);
  EXPECT_EQ(spilled.status, 0);
  EXPECT_EQ(storedFiles(), wantStored);
}

// The folder goes when the run fails, and with the tool when a signal ends it during the deploys.
TEST_F(HeldFilesTest, TheFolderGoesOnFailureAndOnSignals) {
  source.SeedFunctions("[" + seedOf("alpha", 1000) + "," + seedOf("beta", 1000) + "]");
  target.Override({.method = "POST", .path = kDeployPath, .status = 500, .body = "no"});
  const RunResult failed = RunTarrow(syncArgs(), env("1"), cwd.path());
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("⚠️  Deploy failed (status code: 500)\nno\n"), std::string::npos);
  EXPECT_EQ(DirectoryEntries(tmp.path()), std::vector<std::string>{});

  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    target.Reset();
    target.Hold("POST", kDeployPath);
    LiveTarrow t(syncArgs(), env("1"), Stdout::Pipe, cwd.path());
    ASSERT_TRUE(target.WaitForHeld("POST", kDeployPath));
    EXPECT_EQ(DirectoryEntries(tmp.path()).size(), 1u);
    t.Signal(sig);
    const RunResult r = t.Finish();
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(DirectoryEntries(tmp.path()), std::vector<std::string>{});
    target.Release("POST", kDeployPath);
  }
}

// A disk that fills up while files are set aside fails that function's download alone: what was
// written of it is given back, so a smaller function after it still fits and is deployed.
TEST_F(HeldFilesTest, AFullDiskFailsOnlyTheFunctionThatDoesNotFit) {
  source.SeedFunctions("[" + seedOf("big", 2 << 20) + "," + seedOf("small", 100) + "]");
  // 1 MiB per file: the size limit stands in for a full disk.
  const RunResult r = RunTarrowLimited({"-f 2048"}, syncArgs(), env("1"), cwd.path());
  const std::string out =
      std::regex_replace(r.out, std::regex("tarrow-held-[A-Za-z0-9]{6}"), "tarrow-held-X");
  EXPECT_NE(
      out.find("\n[1/2] Downloading: big\n⚠️  Download failed: cannot set the files aside "
               "for their deploy: write " +
               tmp.path() + "/tarrow-held-X/held: file too large\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("\n[2/2] Downloading: small\n✅ Download successful (2 file(s))\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n❌ Failed to download:\n   - big\n"), std::string::npos) << out;
  EXPECT_EQ(r.status, 1);
  const auto stored = storedFiles();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].first, "small/src/lib.ts");
  EXPECT_EQ(stored[1].second.size(), 100u);
}

// The peak memory of a child run of tarrow, in KiB, from its own resource usage.
long peakKiB(const std::vector<std::string>& args, const Env& env, const std::string& cwd,
             int& status) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<std::string> text = {"PATH=" + std::string(std::getenv("PATH")), "TZ=UTC",
                                     "TARROW_NO_PROGRESS=1"};
    for (const auto& [k, v] : env) text.push_back(k + "=" + v);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ExecTarrow(args, std::move(text), cwd);
  }
  int raw = 0;
  rusage usage{};
  ::wait4(pid, &raw, 0, &usage);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return usage.ru_maxrss;
}

// Sixteen functions of 60 MiB each (tiny Brotli bodies) with a budget of 1 MiB: each waits for
// its deploy on disk, so the run holds about one function at a time, not all sixteen.
TEST_F(HeldFilesTest, SixteenLargeFunctionsWithATinyBudgetStayWithinASmallPeak) {
  if (kShadowMemory) GTEST_SKIP() << "a sanitizer's own memory hides the tool's peak";
  constexpr size_t kSize = size_t{60} << 20;
  constexpr int kCount = 16;
  const std::string content(kSize, 'a');
  const std::string body =
      standin::BrotliCompress(standin::BundleForFiles({{"index.ts", content}}));
  std::string seeds = "[";
  for (int i = 0; i < kCount; ++i) {
    const std::string slug = "fn-" + std::to_string(i);
    seeds += (i > 0 ? "," : "") + nlohmann::json{{"slug", slug}}.dump();
    OverrideRule answer{.method = "GET", .path = bodyPath(slug), .body = body};
    answer.Header("Content-Type", "application/octet-stream").Header("Content-Encoding", "br");
    source.Override(answer);
  }
  source.SeedFunctions(seeds + "]");
  // The target answers without keeping the functions: only the bodies it received are looked at.
  target.Override({.method = "POST", .path = kDeployPath, .status = 201, .body = "{}", .times = 0});
  int status = -1;
  const long peak = peakKiB(syncArgs(), env("1048576"), cwd.path(), status);
  EXPECT_EQ(status, 0);
  const auto got = target.Requests();
  ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
  for (const Recorded& r : got) EXPECT_GT(r.bodySize, kSize);
  // About two copies of one function (its body and its files) and the program; all sixteen in
  // memory came to a gigabyte.
  EXPECT_LT(peak, 320L * 1024) << "peak " << peak / 1024 << " MiB";
}

}  // namespace
}  // namespace tarrow::test
