// What runs through Deno leave in Deno's own cache, and the shared script folder when it cannot be
// trusted: the real Deno, a private DENO_DIR, a bundle the built-in reader leaves to Deno.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base64.h"
#include "e2e/harness.h"
#include "eszip.h"

namespace tarrow::test {
namespace {

namespace fs = std::filesystem;

// Deno's cache as a run of ours would find it, for the reader's package already fetched there.
fs::path userDenoDir() {
  if (const char* dir = std::getenv("DENO_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    return fs::path(xdg) / "deno";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/") / ".cache/deno";
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::is_directory(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

class DenoCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reader's package, so that the private cache needs no network.
    const fs::path npm = userDenoDir() / "npm";
    if (fs::is_directory(npm)) fs::copy(npm, denoDir / "npm", fs::copy_options::recursive);
    const std::string declined =
        standin::WriteEszip({{"/src/index.ts", "x"}, {"/src/gone.ts", "/src/missing.ts", true}});
    server.SeedFunctions(R"([{"slug": "hello", "eszip_base64": ")" +
                         standin::Base64Encode(declined) + "\"}]");
  }

  RunResult run() {
    return RunTarrow({"download", "-s", "hello"},
                     {{"KORVANTA_API_URL", server.url()},
                      {"KORVANTA_API_KEY", StandIn::kApiKey},
                      {"TMPDIR", tmp.path()},
                      {"DENO_DIR", denoDir.path()}},
                     dir.path());
  }

  // What Deno keeps of scripts that lived in our TMPDIR: one folder per script folder.
  std::vector<std::string> cachedFolders() {
    return entries(fs::path(denoDir / "gen/file") / fs::path(tmp.path()).relative_path());
  }

  StandIn server;
  TempDir dir;
  TempDir tmp;
  TempDir denoDir;
  const std::string shared = "parse-eszip-uid" + std::to_string(::geteuid());
};

// Every run uses the same script path, so Deno's cache holds one entry however many runs there
// were, and the script and its folder are gone after each.
TEST_F(DenoCacheTest, RunsShareOneCacheEntry) {
  for (int i = 0; i < 3; ++i) {
    const RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "temporary files left in TMPDIR";
  }
  EXPECT_EQ(cachedFolders(), std::vector<std::string>{shared});
  EXPECT_EQ(entries(fs::path(denoDir / "gen/file") / fs::path(tmp.path()).relative_path() / shared)
                .size(),
            1U);
}

// A shared folder that is not ours alone (open to others, or a link to elsewhere) is never used
// nor changed: the run makes a fresh folder of its own and removes it, as before.
TEST_F(DenoCacheTest, UntrustedSharedFolderIsLeftAlone) {
  struct Case {
    const char* what;
    mode_t mode;
    bool link;
  };
  for (const Case c : {Case{"open to others", 0755, false}, Case{"a link", 0700, true}}) {
    SCOPED_TRACE(c.what);
    TempDir elsewhere;
    const std::string planted = tmp / shared;
    if (c.link) {
      ASSERT_EQ(::symlink(elsewhere.path().c_str(), planted.c_str()), 0);
    } else {
      ASSERT_EQ(::mkdir(planted.c_str(), c.mode), 0);
      ASSERT_EQ(::chmod(planted.c_str(), c.mode), 0);
    }
    const RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{shared});
    EXPECT_TRUE(fs::is_empty(planted));
    struct stat st {};
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
    if (!c.link) {
      EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
    fs::remove(planted);
  }
}

}  // namespace
}  // namespace tarrow::test
