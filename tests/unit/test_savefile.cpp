// Where downloaded files may land: the names allowed inside the function directory, and the walk
// that never leaves it on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "utils/savefile.h"

namespace tarrow::utils {
namespace {

namespace fs = std::filesystem;

TEST(PathRules, ElementsInside) {
  struct Case {
    std::string root, name;
    std::vector<std::string> want;  // empty: refused
    std::string error;
  };
  const std::string leaves = "path leaves the function directory";
  const std::string itself = "path names the function directory itself, not a file in it";
  const Case cases[] = {
      {"hello", "index.ts", {"index.ts"}, ""},
      {"hello", "/src/index.ts", {"src", "index.ts"}, ""},
      {"hello", "//src/./a//b.ts", {"src", "a", "b.ts"}, ""},
      {"hello", "src/../x.ts", {"x.ts"}, ""},
      {"out/hello", "../hello/x.ts", {"x.ts"}, ""},  // leaves and comes back: still inside
      {"hello", "/../x.ts", {}, leaves},
      {"hello", "../x.ts", {}, leaves},
      {"hello", "a/../../x.ts", {}, leaves},
      {"out/hello", "../hello2/x.ts", {}, leaves},
      {"hello", "..", {}, leaves},
      {".", "../x", {}, leaves},
      {".", "x/y", {"x", "y"}, ""},
      {"/", "../etc/x", {"etc", "x"}, ""},
      {"hello", "", {}, itself},
      {"hello", "/", {}, itself},
      {"hello", "a/..", {}, itself},
      {"hello", std::string("a\0b", 3), {}, "file name holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " + " + c.name);
    auto got = ElementsInside(c.root, c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(got.value(), c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

class SaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarrow-save-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = (base_ / "fn").string();
    ASSERT_TRUE(MakeDirs(root_).ok());
  }
  void TearDown() override { fs::remove_all(base_); }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path base_;
  std::string root_;
};

TEST_F(SaveFileTest, MakesFoldersAndOverwrites) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(SaveFileInside(root_, "/a/b/c.ts", "first version").ok());
  EXPECT_EQ(read(base_ / "fn/a/b/c.ts"), "first version");
  EXPECT_EQ(fs::status(base_ / "fn/a/b").permissions(), static_cast<fs::perms>(0755 & ~mask));
  EXPECT_EQ(fs::status(base_ / "fn/a/b/c.ts").permissions(), static_cast<fs::perms>(0644 & ~mask));
  ASSERT_TRUE(SaveFileInside(root_, "a/b/c.ts", "2").ok());
  EXPECT_EQ(read(base_ / "fn/a/b/c.ts"), "2");
  EXPECT_TRUE(SaveFileInside(root_, "a/b/empty.ts", "").ok());
  EXPECT_EQ(fs::file_size(base_ / "fn/a/b/empty.ts"), 0u);
}

TEST_F(SaveFileTest, NeverThroughLinksNorIntoSpecialFiles) {
  fs::create_directories(base_ / "outside");
  fs::create_directory_symlink(base_ / "outside", base_ / "fn/dirlink");
  fs::create_symlink(base_ / "outside/f.ts", base_ / "fn/filelink.ts");
  fs::create_symlink(base_ / "fn/real.ts", base_ / "fn/inner.ts");  // even one pointing inside
  ASSERT_EQ(::mkfifo((base_ / "fn/pipe.ts").c_str(), 0644), 0);
  fs::create_directories(base_ / "fn/file.ts");
  std::ofstream(base_ / "fn/plain") << "x";

  struct Case {
    std::string name, error;
  };
  const std::string fn = root_;
  const Case cases[] = {
      {"dirlink/x.ts", "open " + fn + "/dirlink: is a symbolic link, which is not followed"},
      {"/dirlink/deeper/x.ts",
       "open " + fn + "/dirlink: is a symbolic link, which is not followed"},
      {"filelink.ts", "open " + fn + "/filelink.ts: is a symbolic link, which is not followed"},
      {"inner.ts", "open " + fn + "/inner.ts: is a symbolic link, which is not followed"},
      {"pipe.ts", "open " + fn + "/pipe.ts: no such device or address"},
      {"file.ts", "open " + fn + "/file.ts: is a directory"},
      {"plain/x.ts", "open " + fn + "/plain: not a directory"},
      {"../outside/x.ts", "path leaves the function directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = SaveFileInside(root_, c.name, "pwned");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), c.error);
  }
  EXPECT_TRUE(fs::is_empty(base_ / "outside"));
  EXPECT_FALSE(fs::exists(base_ / "fn/real.ts"));
}

TEST_F(SaveFileTest, MakeDirsReportsAFileInTheWay) {
  std::ofstream(base_ / "file") << "x";
  Status st = MakeDirs((base_ / "file/sub").string());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "mkdir " + (base_ / "file").string() + ": not a directory");
  EXPECT_TRUE(MakeDirs((base_ / "p/q/r").string()).ok());
  EXPECT_TRUE(MakeDirs((base_ / "p/q/r").string()).ok());
}

}  // namespace
}  // namespace tarrow::utils
