// Where downloaded files may land: the names allowed inside the function directory, and the walk
// that never leaves it on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "utils/fs/folder_writer.h"
#include "utils/fs/savefile.h"

namespace tarrow::utils {
namespace {

namespace fs = std::filesystem;

// What a refusal calls the folder a name must stay inside; each caller gives its own.
constexpr std::string_view kWords = "the function directory";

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
      // A folder of ".." elements is the place it names: nothing may climb above it either.
      {"..", "/../x", {}, leaves},
      {"..", "/../../x", {}, leaves},
      {"..", "a/../../x", {}, leaves},
      {"..", "/a/x", {"a", "x"}, ""},
      {"", "../x", {}, leaves},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " + " + c.name);
    auto got = ElementsInside(c.root, c.name, kWords);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(got.value(), c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  // The refusals name the folder in the caller's words.
  EXPECT_EQ(ElementsInside("out", "../x", "the output folder").error().text(),
            "path leaves the output folder");
  EXPECT_EQ(ElementsInside("out", "/", "the output folder").error().text(),
            "path names the output folder itself, not a file in it");
}

// A file size limit of 4 KiB while it lives, with SIGXFSZ ignored so that a write past it fails
// instead of ending the test; both put back as they were.
class SmallFileSizeLimit {
 public:
  SmallFileSizeLimit() : previous_(std::signal(SIGXFSZ, SIG_IGN)) {
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
    struct rlimit small = old_;
    small.rlim_cur = 4096;
    set_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~SmallFileSizeLimit() {
    if (set_) ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }
  SmallFileSizeLimit(const SmallFileSizeLimit&) = delete;
  SmallFileSizeLimit& operator=(const SmallFileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  struct rlimit old_ {};
  void (*previous_)(int);
  bool set_ = false;
};

class SaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/tarrow-save-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = (base_ / "fn").string();
    ASSERT_TRUE(MakeDirs(root_).ok());
  }
  void TearDown() override { fs::remove_all(base_); }
  // A file that can't be opened reads as "", just like an empty one, so a test for an empty file
  // has to look at its size instead.
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // A save of 256 MiB of zero pages (no memory until written) in a child, which is sent sig once
  // underway() tells its file is far enough along (looked for every half millisecond, for ten
  // seconds at most). seen: whether it ever was; status: the child's, as waitpid gives it.
  struct MidSave {
    bool seen = false;
    int status = 0;
  };
  MidSave signalMidSave(const std::function<void(std::string_view)>& save,
                        const std::function<bool(pid_t)>& underway, int sig) {
    constexpr size_t kSize = size_t{256} << 20;
    void* zeros =
        ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (zeros == MAP_FAILED) {
      ADD_FAILURE() << "mmap";
      return {};
    }
    MidSave r;
    const pid_t pid = ::fork();
    if (pid == 0) {
      save(std::string_view(static_cast<char*>(zeros), kSize));
      ::_exit(0);
    }
    if (pid < 0) {
      ADD_FAILURE() << "fork";
      ::munmap(zeros, kSize);
      return {};
    }
    for (int i = 0; i < 20000 && !r.seen; ++i) {
      r.seen = underway(pid);
      if (!r.seen) ::usleep(500);
    }
    ::kill(pid, sig);
    ::waitpid(pid, &r.status, 0);
    ::munmap(zeros, kSize);
    return r;
  }

  fs::path base_;
  std::string root_;
};

TEST_F(SaveFileTest, MakesFoldersAndOverwrites) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(SaveFileBelow(root_, "", "/a/b/c.ts", "first version", kWords).ok());
  EXPECT_EQ(read(base_ / "fn/a/b/c.ts"), "first version");
  EXPECT_EQ(fs::status(base_ / "fn/a/b").permissions(), static_cast<fs::perms>(0755 & ~mask));
  EXPECT_EQ(fs::status(base_ / "fn/a/b/c.ts").permissions(), static_cast<fs::perms>(0644 & ~mask));
  ASSERT_TRUE(SaveFileBelow(root_, "", "a/b/c.ts", "2", kWords).ok());
  EXPECT_EQ(read(base_ / "fn/a/b/c.ts"), "2");
  EXPECT_TRUE(SaveFileBelow(root_, "", "a/b/empty.ts", "", kWords).ok());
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
      {"pipe.ts", "open " + fn + "/pipe.ts: not a regular file"},
      {"file.ts", "open " + fn + "/file.ts: is a directory"},
      {"plain/x.ts", "open " + fn + "/plain: not a directory"},
      {"../outside/x.ts", "path leaves the function directory"},
  };
  // The writer of many files refuses each the same way.
  FolderWriter writer(root_, "", std::string(kWords));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = SaveFileBelow(root_, "", c.name, "pwned", kWords);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), c.error);
    st = writer.Save(c.name, "pwned");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), c.error);
  }
  EXPECT_TRUE(fs::is_empty(base_ / "outside"));
  EXPECT_FALSE(fs::exists(base_ / "fn/real.ts"));
}

// The folder named relative to the working directory, planted links and all: "/../x" from ".."
// must not reach the folders above it.
TEST_F(SaveFileTest, RelativeFolderOfDotDotsStaysPut) {
  fs::create_directories(base_ / "a/b/c");
  fs::create_directory_symlink(base_, base_ / "a/b/up");  // a way back out, if anything followed it
  const fs::path cwd = fs::current_path();
  fs::current_path(base_ / "a/b/c");
  const std::string names[] = {"/../x", "/../../x", "../../../x", "/up/x"};
  std::vector<std::string> failures;
  for (const std::string& name : names) {
    Status st = SaveFileBelow("..", "", name, "pwned", kWords);
    failures.push_back(st.ok() ? "" : st.error().text());
  }
  fs::current_path(cwd);
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "path leaves the function directory",
                          "path leaves the function directory",
                          "path leaves the function directory",
                          "open ../up: is a symbolic link, which is not followed",
                      }));
  EXPECT_FALSE(fs::exists(base_ / "x"));
  EXPECT_FALSE(fs::exists(base_ / "a/x"));
  EXPECT_FALSE(fs::exists(base_ / "a/b/x"));
}

// Files are replaced, never written in place: a hard link planted beside them leads nowhere, and a
// write that fails half-way (here at the file size limit) keeps the old copy and leaves no stray
// temporary file.
TEST_F(SaveFileTest, ReplacesInsteadOfWritingInPlace) {
  fs::create_directories(base_ / "outside");
  std::ofstream(base_ / "outside/secret") << "keep me";
  fs::create_hard_link(base_ / "outside/secret", base_ / "fn/linked.ts");
  ASSERT_TRUE(SaveFileBelow(root_, "", "linked.ts", "new", kWords).ok());
  EXPECT_EQ(read(base_ / "outside/secret"), "keep me");
  EXPECT_EQ(read(base_ / "fn/linked.ts"), "new");

  ASSERT_TRUE(SaveFileBelow(root_, "", "big.ts", "old copy", kWords).ok());
  ASSERT_EQ(::chmod((base_ / "fn/big.ts").c_str(), 0640), 0);
  Status st, fresh;
  {
    const SmallFileSizeLimit limit;
    ASSERT_TRUE(limit.set());
    st = SaveFileBelow(root_, "", "big.ts", std::string(100000, 'x'), kWords);
    fresh = SaveFileBelow(root_, "", "new.ts", std::string(100000, 'x'), kWords);
  }
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "write " + root_ + "/big.ts: file too large");
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(read(base_ / "fn/big.ts"), "old copy");
  EXPECT_EQ(fs::status(base_ / "fn/big.ts").permissions(), static_cast<fs::perms>(0640));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(base_ / "fn")) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"big.ts", "linked.ts"}));

  // The new copy keeps the old one's bits.
  ASSERT_TRUE(SaveFileBelow(root_, "", "big.ts", "v3", kWords).ok());
  EXPECT_EQ(fs::status(base_ / "fn/big.ts").permissions(), static_cast<fs::perms>(0640));
}

// A save that fails takes back the folders it made on the way (those that were there stay), and a
// function folder that is a link is never entered, while the folder above it may be one.
TEST_F(SaveFileTest, FailedSaveLeavesNoEmptyFolders) {
  fs::create_directories(base_ / "fn/keep");
  Status deep, kept;
  {
    const SmallFileSizeLimit limit;
    ASSERT_TRUE(limit.set());
    deep = SaveFileBelow(root_, "", "new/er/x.ts", std::string(100000, 'x'), kWords);
    kept = SaveFileBelow(root_, "", "keep/new/x.ts", std::string(100000, 'x'), kWords);
  }
  EXPECT_FALSE(deep.ok());
  EXPECT_FALSE(kept.ok());
  EXPECT_FALSE(fs::exists(base_ / "fn/new"));
  EXPECT_TRUE(fs::is_directory(base_ / "fn/keep"));
  EXPECT_TRUE(fs::is_empty(base_ / "fn/keep"));
}

TEST_F(SaveFileTest, FunctionFolderIsNeverALink) {
  fs::create_directories(base_ / "outside");
  fs::create_directory_symlink(base_ / "outside", base_ / "fn/hello");
  const std::string error = "open " + root_ + "/hello: is a symbolic link, which is not followed";
  Status made = MakeFolderBelow(root_, "hello");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().text(), error);
  Status saved = SaveFileBelow(root_, "hello", "index.ts", "pwned", kWords);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text(), error);
  EXPECT_TRUE(fs::is_empty(base_ / "outside"));

  // The output folder itself is the user's choice: a link to it is followed.
  fs::create_directory_symlink(base_ / "fn", base_ / "out");
  const std::string out = (base_ / "out").string();
  ASSERT_TRUE(MakeFolderBelow(out, "world").ok());
  ASSERT_TRUE(SaveFileBelow(out, "world", "/src/index.ts", "ok", kWords).ok());
  EXPECT_EQ(read(base_ / "fn/world/src/index.ts"), "ok");
  Status leaves = SaveFileBelow(out, "world", "../hello/x.ts", "pwned", kWords);
  ASSERT_FALSE(leaves.ok());
  EXPECT_EQ(leaves.error().text(), "path leaves the function directory");
}

// A signal that ends the run in the middle of a large save removes the temporary file, as it
// removes the extraction's script.
TEST_F(SaveFileTest, SignalMidSaveRemovesTheTemporaryFile) {
  const MidSave r = signalMidSave(
      [&](std::string_view zeros) { (void)SaveFileBelow(root_, "", "huge.bin", zeros, kWords); },
      [&](pid_t) {
        for (const auto& e : fs::directory_iterator(base_ / "fn")) {
          // Past its first megabyte, so that the file is known to the signal handlers.
          if (e.path().filename().string().rfind(".tarrow-", 0) == 0 && e.is_regular_file() &&
              e.file_size() > (1u << 20)) {
            return true;
          }
        }
        return false;
      },
      SIGTERM);
  ASSERT_TRUE(r.seen);
  if (WIFEXITED(r.status)) GTEST_SKIP() << "the save ended before the signal came";
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGTERM);
  for (const auto& e : fs::directory_iterator(base_ / "fn")) {
    EXPECT_NE(e.path().filename().string().rfind(".tarrow-", 0), 0u) << e.path();
  }
}

// Files saved from several threads at once land under their names with the bits a new file gets,
// and no temporary name is left; the one whose name is a planted link fails alone.
TEST_F(SaveFileTest, WriterSavesManyFilesAtOnce) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(MakeFolderBelow(root_, "hello").ok());
  fs::create_directories(base_ / "outside");
  fs::create_directories(base_ / "fn/hello/a");
  fs::create_symlink(base_ / "outside/f.ts", base_ / "fn/hello/a/7.ts");
  FolderWriter writer(root_, "hello", std::string(kWords));
  constexpr int kFiles = 200;
  std::vector<Status> results(kFiles);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kFiles; i += 4) {
        const std::string name = std::string(i % 2 ? "a/" : "b/") + std::to_string(i) + ".ts";
        results[i] = writer.Save(name, "content " + std::to_string(i));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(base_ / "fn/hello")) {
    if (e.is_symlink() || e.is_directory()) continue;
    ++files;
    EXPECT_EQ(e.path().filename().string().rfind(".tarrow-", 0), std::string::npos) << e.path();
    EXPECT_EQ(fs::status(e.path()).permissions(), static_cast<fs::perms>(0644 & ~mask));
  }
  EXPECT_EQ(files, size_t{kFiles - 1});
  for (int i = 0; i < kFiles; ++i) {
    if (i == 7) continue;
    ASSERT_TRUE(results[i].ok()) << i << ": " << results[i].error().text();
    const std::string name = std::string(i % 2 ? "a/" : "b/") + std::to_string(i) + ".ts";
    EXPECT_EQ(read(base_ / "fn/hello" / name), "content " + std::to_string(i));
  }
  ASSERT_FALSE(results[7].ok());
  EXPECT_EQ(results[7].error().text(),
            "open " + root_ + "/hello/a/7.ts: is a symbolic link, which is not followed");
  EXPECT_TRUE(fs::is_empty(base_ / "outside"));
}

// A folder the writer keeps open, swapped for another or for a link between two files (the function
// folder, a folder below it), is never followed; a file too large for the limit leaves nothing, the
// old copy of a file stays, and the refusal reads as a lone save's.
TEST_F(SaveFileTest, WriterBetweenFilesAndAtTheLimit) {
  ASSERT_TRUE(MakeFolderBelow(root_, "hello").ok());
  fs::create_directories(base_ / "outside");
  FolderWriter writer(root_, "hello", std::string(kWords));
  ASSERT_TRUE(writer.Save("src/a.ts", "a").ok());
  ASSERT_TRUE(writer.Save("old.ts", "old copy").ok());
  {
    const SmallFileSizeLimit limit;
    ASSERT_TRUE(limit.set());
    Status st = writer.Save("old.ts", std::string(100000, 'x'));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "write " + root_ + "/hello/old.ts: file too large");
    EXPECT_FALSE(writer.Save("src/new.ts", std::string(100000, 'x')).ok());
  }
  EXPECT_EQ(read(base_ / "fn/hello/old.ts"), "old copy");
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(base_ / "fn/hello")) {
    left.push_back(e.path().lexically_relative(base_ / "fn/hello"));
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"old.ts", "src", "src/a.ts"}));

  // A kept folder moved away: the file goes where its name now leads, a new folder or a link
  // that is refused, as a lone save would have it, never into the folder moved.
  const std::string linkError = ": is a symbolic link, which is not followed";
  fs::rename(base_ / "fn/hello/src", base_ / "fn/hello/moved");
  fs::create_directory(base_ / "fn/hello/src");
  ASSERT_TRUE(writer.Save("src/b.ts", "b").ok());
  EXPECT_EQ(read(base_ / "fn/hello/src/b.ts"), "b");
  fs::rename(base_ / "fn/hello/src", base_ / "fn/hello/moved/again");
  fs::create_directory_symlink(base_ / "outside", base_ / "fn/hello/src");
  Status st = writer.Save("src/c.ts", "pwned");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "open " + root_ + "/hello/src" + linkError);
  EXPECT_FALSE(fs::exists(base_ / "fn/hello/moved/b.ts"));
  EXPECT_FALSE(fs::exists(base_ / "fn/hello/moved/again/c.ts"));
  fs::remove_all(base_ / "fn/hello");
  fs::create_directory_symlink(base_ / "outside", base_ / "fn/hello");
  st = writer.Save("d.ts", "pwned");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "open " + root_ + "/hello" + linkError);
  EXPECT_TRUE(fs::is_empty(base_ / "outside"));
}

// Names meet when they land on one file however spelt, or one's file is another's folder; a
// shared start of a name, or a name that cannot be saved at all, is no meeting.
TEST_F(SaveFileTest, WriterTellsNamesThatMeet) {
  struct Case {
    std::vector<std::string_view> names;
    bool meet;
  };
  const Case cases[] = {
      {{"a.ts", "b/a.ts", "b/c/a.ts"}, false},
      {{"ab", "a/b", "a.b/c"}, false},
      {{"../x", "../x"}, false},       // leaving the folder, neither is ever saved
      {{"x.ts", "../fn/x.ts"}, true},  // out and back in
      {{"a/x.ts", "./a//x.ts"}, true},
      {{"a/b/../x.ts", "/a/x.ts"}, true},
      {{"a", "a/b.ts"}, true},
      {{"a/b/c.ts", "a/b"}, true},
  };
  const FolderWriter writer(root_, "", std::string(kWords));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.names));
    EXPECT_EQ(writer.AnyMeet(c.names), c.meet);
  }
}

// A signal in the middle of a large write leaves nothing: the file has no name until it is
// complete.
TEST_F(SaveFileTest, WriterSignalMidSaveLeavesNothing) {
  const MidSave r = signalMidSave(
      [&](std::string_view zeros) {
        FolderWriter writer(root_, "", std::string(kWords));
        (void)writer.Save("huge.bin", zeros);
      },
      [&](pid_t pid) {
        // The child's unnamed file, once past its first megabyte.
        const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fds, ec)) {
          struct stat st {};
          const std::string target = fs::read_symlink(e.path(), ec).string();
          if (target.rfind(root_ + "/", 0) == 0 && ::stat(e.path().c_str(), &st) == 0 &&
              S_ISREG(st.st_mode) && st.st_size > (1 << 20)) {
            return true;
          }
        }
        return false;
      },
      SIGINT);
  ASSERT_TRUE(r.seen);
  if (WIFEXITED(r.status)) GTEST_SKIP() << "the save ended before the signal came";
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGINT);
  EXPECT_TRUE(fs::is_empty(base_ / "fn"));
}

// Saves the long way on several threads, stopped by a signal: whichever thread takes it, no
// temporary file stays, not even one another thread made while the handler was at work.
TEST_F(SaveFileTest, SignalAmongSavingThreadsLeavesNoTemporaryFile) {
  const std::string content(size_t{1} << 20, 'x');
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0;; ++i) {
            (void)SaveFileBelow(root_, "", std::to_string(t) + "-" + std::to_string(i % 8), content,
                                kWords);
          }
        });
      }
      for (std::thread& t : threads) t.join();
      ::_exit(0);
    }
    // Running once the first files are there.
    while (std::distance(fs::directory_iterator(root_), fs::directory_iterator()) < 4) {
      ::usleep(100);
    }
    ::usleep(static_cast<useconds_t>(round % 10) * 300);
    ::kill(pid, round % 2 == 0 ? SIGINT : SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    for (const auto& e : fs::directory_iterator(root_)) {
      EXPECT_EQ(e.path().filename().string().rfind(".tarrow-", 0), std::string::npos)
          << e.path() << " left behind";
    }
    fs::remove_all(root_);
    fs::create_directory(root_);
  }
}

TEST_F(SaveFileTest, MakeDirsReportsAFileInTheWay) {
  std::ofstream(base_ / "file") << "x";
  // The error names the element that blocked the walk, base/file, and not the full path asked for.
  Status st = MakeDirs((base_ / "file/sub").string());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "mkdir " + (base_ / "file").string() + ": not a directory");
  EXPECT_TRUE(MakeDirs((base_ / "p/q/r").string()).ok());
  // Folders that already exist count as success, so a repeated call changes nothing.
  EXPECT_TRUE(MakeDirs((base_ / "p/q/r").string()).ok());
}

}  // namespace
}  // namespace tarrow::utils
