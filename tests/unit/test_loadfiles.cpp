// The function directory loader: which files are taken, in which order, under which names, and
// what becomes of links, special files and unreadable entries.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/load_files.h"
#include "utils/base/text.h"
#include "utils/term/warnlog.h"

namespace tarrow::cmd {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

// A scratch directory that is also the working directory while the test runs.
class LoadFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tarrow-load.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Read before the move into root_, since TearDown needs the former directory to go back to.
    old_ = fs::current_path();
    // From here on the tests can use short relative paths such as fn/index.ts, and the expected
    // messages contain no random directory name.
    fs::current_path(root_);
  }
  void TearDown() override {
    // The working directory leaves the scratch tree before the tree is removed.
    fs::current_path(old_);
    std::error_code ec;
    // Give back permissions taken away by a test, so everything can be removed.
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Changing permissions follows links, so without this check the mode of a link's target
      // would be changed, for example /dev/zero or a file of /proc. A locked directory gets its
      // owner bits back here before the next increment tries to open it.
      if (!it->is_symlink())
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }

  void write(const std::string& rel, std::string_view content = "x") {
    // A bare name such as file.ts has an empty parent path, which cannot be created; "." stands in
    // for it and already exists.
    fs::create_directories(fs::path(rel).parent_path().empty() ? fs::path(".")
                                                               : fs::path(rel).parent_path());
    std::ofstream(rel, std::ios::binary) << content;
  }

  // The result of one load, flattened for comparison. names and contents run in parallel, entry by
  // entry. After a failed load the three lists stay empty, while warnings still holds what was
  // written before the failure.
  struct Loaded {
    std::vector<std::string> names;
    std::vector<std::string> contents;
    std::string error;  // empty on success
    std::string warnings;
    std::vector<std::string> inMemory;  // the names read at load rather than left on disk
  };
  // Runs LoadFiles with its warnings caught in a string and brings both kinds of item to the same
  // form, name plus bytes, so that a test need not care whether a file was read at load or left on
  // disk.
  Loaded load(const std::string& dir) {
    std::ostringstream warn;
    auto r = LoadFiles(dir, warn);
    Loaded l;
    // Taken before the error check because a load can warn and then fail, as
    // OnlyCandidateUnreadable expects.
    l.warnings = warn.str();
    if (!r.ok()) {
      l.error = r.error().text();
      return l;
    }
    for (const auto& f : r.value()) {
      l.names.push_back(f.Name);
      // An item without Disk carries its bytes in Content, and its name is also noted in inMemory
      // for the test of pseudo files.
      if (!f.Disk) {
        l.inMemory.push_back(f.Name);
        l.contents.push_back(f.Content);
        continue;
      }
      // The bytes stay on disk until a deploy reads them: here, the file the item names.
      EXPECT_TRUE(f.Disk->whole && f.Content.empty()) << f.Name;
      std::ostringstream bytes;
      // For an empty file this insertion adds nothing and sets failbit on bytes; str() still gives
      // the empty string, which is the wanted content.
      bytes << std::ifstream(f.Disk->path, std::ios::binary).rdbuf();
      std::string content = std::move(bytes).str();
      // Size() has to agree with the bytes found on disk, not just with what was recorded about
      // the file.
      EXPECT_EQ(content.size(), f.Size()) << f.Name;
      l.contents.push_back(std::move(content));
    }
    return l;
  }

  // One warning line per message, each with the dated prefix.
  static std::string warningLines(const std::vector<std::string>& messages) {
    // The time differs on each run, so the expected text is a pattern. Messages go in unescaped,
    // which means that a dot in a file name matches any character. MatchesRegex compares the whole
    // text, so an extra, missing or reordered warning fails the test.
    std::string re;
    for (const auto& m : messages)
      re += "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + m + "\n";
    return re;
  }

  // Root can read past mode bits, so tests that take permissions away would not see the refusal
  // they expect and skip themselves.
  static bool isRoot() { return ::geteuid() == 0; }
  // Supplies the expected bytes of kernel files, whose content depends on the machine and cannot
  // be written into the test.
  static std::string readWhole(const std::string& path) {
    std::ostringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    return std::move(bytes).str();
  }

  // root_ is absolute, so link targets built from it resolve wherever the link itself is placed.
  fs::path root_, old_;
};

// Order is decided level by level, not by comparing full paths. In the last case the directory b
// comes before b.ts because its name is a prefix, so a/b/c.json precedes a/b.ts. Compared as whole
// strings they would swap, since '.' (0x2E) is below '/' (0x2F).
TEST_F(LoadFilesTest, WalkOrderAndSelection) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> want;
  } cases[] = {
      {"subdirectory walked where its name falls",
       {"main.ts", "lib/x.ts", "index.ts", "z.json"},
       {"index.ts", "lib/x.ts", "main.ts", "z.json"}},
      {"a/ sorts before index.ts", {"index.ts", "a/index.ts"}, {"a/index.ts", "index.ts"}},
      {"upper case before lower case", {"a.ts", "B.ts"}, {"B.ts", "a.ts"}},
      {"bytes above ASCII sort last", {"\xC3\xA9.ts", "z.ts"}, {"z.ts", "\xC3\xA9.ts"}},
      {"only .ts .js .json, case and all",
       {"index.TS", "notes.txt", "types.d.ts", ".hidden.ts", "a.tsx", "b.jsx", "c.mjs", "d.cjs",
        "e.jsonc", "f.js", "g.json", ".ts", "noext", "README.md"},
       {".hidden.ts", ".ts", "f.js", "g.json", "types.d.ts"}},
      {"no folder is excluded",
       {"index.ts", ".git/config.json", "node_modules/m/index.js"},
       {".git/config.json", "index.ts", "node_modules/m/index.js"}},
      {"a directory with a source file's name adds nothing itself",
       {"lib.ts/a.ts"},
       {"lib.ts/a.ts"}},
      {"a directory sorts by its own name, before a longer file name",
       {"a/b/c/d.ts", "a/b.ts", "a/b/c.json"},
       {"a/b/c/d.ts", "a/b/c.json", "a/b.ts"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh directory for each case, fn0, fn1 and so on, keeps the files of one case out of the
    // next.
    const std::string dir = "fn" + std::to_string(n++);
    for (const auto& f : c.files) write(dir + "/" + f, f);
    const Loaded l = load(dir);
    EXPECT_EQ(l.error, "") << c.what;
    EXPECT_EQ(l.warnings, "") << c.what;
    EXPECT_THAT(l.names, ElementsAreArray(c.want)) << c.what;
    // Each file's content is its own relative name here, so a mix-up would show.
    EXPECT_THAT(l.contents, ElementsAreArray(c.want)) << c.what;
  }
}

TEST_F(LoadFilesTest, ContentIsKeptByteForByte) {
  // The length is given because the string would otherwise stop at \0. Eight bytes are spelled out
  // and the ninth is the literal's own terminator, so the file also ends in a null byte.
  const std::string binary("a\r\nb\0c\xFF\n", 9);
  write("fn/index.ts", binary);
  write("fn/empty.ts", "");
  const Loaded l = load("fn");
  EXPECT_THAT(l.names, ElementsAreArray({"empty.ts", "index.ts"}));
  EXPECT_THAT(l.contents, ElementsAreArray({std::string(), binary}));
}

TEST_F(LoadFilesTest, NamesDoNotDependOnHowTheDirectoryIsWritten) {
  write("fn/index.ts");
  write("fn/lib/db.ts");
  // Has to exist for other/../fn to resolve when the system follows the path step by step.
  fs::create_directory("other");
  const std::vector<std::string> want = {"index.ts", "lib/db.ts"};
  for (const std::string& dir :
       std::vector<std::string>{"fn", "./fn/", "fn//", "other/../fn", (root_ / "fn").string(),
                                (root_ / "fn/.").string()}) {
    const Loaded l = load(dir);
    EXPECT_EQ(l.error, "") << dir;
    EXPECT_THAT(l.names, ElementsAreArray(want)) << dir;
  }
  // Seen from fn/lib, ".." is fn and gives the same names as before, while "." is lib itself, so
  // lib/db.ts becomes plain db.ts.
  fs::current_path("fn/lib");
  EXPECT_THAT(load("..").names, ElementsAreArray(want));
  EXPECT_THAT(load(".").names, ElementsAreArray({"db.ts"}));
}

TEST_F(LoadFilesTest, Failures) {
  // Serves two cases: given as the directory itself, and as a parent in file.ts/x, where stat
  // fails with "not a directory" instead of "no such file".
  write("file.ts");
  fs::create_directory("empty");
  write("docs/README.md");
  write("docs/deno.jsonc");
  struct Case {
    std::string dir, want;
  } cases[] = {
      {"missing",
       "directory does not exist or is not accessible: stat missing: no such file or directory"},
      {"file.ts/x",
       "directory does not exist or is not accessible: stat file.ts/x: not a directory"},
      {"", "directory does not exist or is not accessible: stat : no such file or directory"},
      {"file.ts", "file.ts is not a directory"},
      {"./empty/", "no deployable files (.ts, .js, .json) found in directory ./empty/"},
      {"docs", "no deployable files (.ts, .js, .json) found in directory docs"},
  };
  // The messages repeat the directory as it was typed, so ./empty/ keeps its dot and slash.
  for (const auto& c : cases) {
    const Loaded l = load(c.dir);
    EXPECT_EQ(l.error, c.want) << utils::Quote(c.dir);
    EXPECT_TRUE(l.names.empty());
    // Files with other extensions, such as those in docs, are passed over without a warning.
    EXPECT_EQ(l.warnings, "");
  }
}

TEST_F(LoadFilesTest, LinksAreReadAsFilesButNeverWalked) {
  write("outside/util.ts", "shared util");
  write("outside/dir/secret.ts");
  write("fn/index.ts", "main");
  // The target is absolute because a relative one would be looked up from the link's own
  // directory, fn.
  fs::create_symlink(root_ / "outside/util.ts", "fn/util.ts");
  fs::create_symlink(root_ / "outside/dir", "fn/linked");     // not walked
  // Differs from fn/linked only in its extension. That makes it a candidate, so it gets a warning,
  // whereas fn/linked is passed over in silence. A directory can be opened for reading and fails
  // at the read, hence "read" in the message and not "open".
  fs::create_symlink(root_ / "outside/dir", "fn/linked.ts");  // a directory: nothing to read
  fs::create_symlink("nowhere.ts", "fn/x.ts");                // dangling
  const Loaded l = load("./fn/");
  EXPECT_EQ(l.error, "");
  EXPECT_THAT(l.names, ElementsAreArray({"index.ts", "util.ts"}));
  EXPECT_THAT(l.contents, ElementsAreArray({"main", "shared util"}));
  // The warnings name the walk path: the directory joined and cleaned.
  EXPECT_THAT(l.warnings,
              MatchesRegex(warningLines({
                  "Warning: failed to read file fn/linked.ts: read fn/linked.ts: is a directory",
                  "Warning: failed to read file fn/x.ts: open fn/x.ts: no such file or directory",
              })));
}

// The link rule has one exception: a link found during the walk is not entered, but one named as
// the directory to load is.
TEST_F(LoadFilesTest, DirectoryGivenAsALinkIsEntered) {
  write("real/index.ts");
  write("real/lib/a.ts");
  fs::create_directory_symlink(root_ / "real", "fn");
  const Loaded l = load("fn");
  EXPECT_EQ(l.error, "");
  EXPECT_THAT(l.names, ElementsAreArray({"index.ts", "lib/a.ts"}));
}

TEST_F(LoadFilesTest, SpecialFilesNeverHangAndAreLeftOut) {
  write("fn/index.ts");
  ASSERT_EQ(::mkfifo("fn/f.ts", 0644), 0);
  // A FIFO with a writer that never writes: a blocking read would wait for ever.
  ASSERT_EQ(::mkfifo("fn/g.ts", 0644), 0);
  fs::create_symlink("/dev/zero", "fn/zero.js");  // endless if read to its end
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "fn/s.ts");
  // bind creates the socket as an entry in fn. Opening such an entry fails, so its warning says
  // "open" where the FIFOs and the device say "read".
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // On Linux O_RDWR opens a FIFO at once, with no other end present. The descriptor stays open
  // across load(), because without a writer a read could return end of file instead of waiting.
  const int writer = ::open("fn/g.ts", O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);

  const Loaded l = load("fn");
  ::close(writer);
  ::close(sock);
  EXPECT_EQ(l.error, "");
  EXPECT_THAT(l.names, ElementsAreArray({"index.ts"}));
  EXPECT_THAT(l.warnings,
              MatchesRegex(warningLines({
                  "Warning: failed to read file fn/f.ts: read fn/f.ts: not a regular file",
                  "Warning: failed to read file fn/g.ts: read fn/g.ts: not a regular file",
                  "Warning: failed to read file fn/s.ts: open fn/s.ts: no such device or address",
                  "Warning: failed to read file fn/zero.js: read fn/zero.js: not a regular file",
              })));
}

// A file of /proc or /sys has a size (0, or a page) that says nothing of what reading it gives:
// it is read at load, whole, and one that would read for ever is a read warning.
TEST_F(LoadFilesTest, FilesOfTheKernelsPseudoFileSystemsAreReadWhole) {
  write("fn/index.ts", "main");
  fs::create_symlink("/proc/version", "fn/version.ts");           // size 0
  // Reading stops at a limit of 16777216 bytes (16 MiB), and the file is then left out with a
  // warning.
  fs::create_symlink("/proc/self/pagemap", "fn/pagemap.ts");      // gigabytes of entries
  const bool sys = fs::exists("/sys/devices/system/cpu/online");  // size 4096
  if (sys) fs::create_symlink("/sys/devices/system/cpu/online", "fn/cpus.ts");
  std::vector<std::string> names = {"index.ts", "version.ts"};
  std::vector<std::string> contents = {"main", readWhole("/proc/version")};
  if (sys) {
    // cpus.ts sorts before index.ts, so both expected lists get their entry at the front.
    names.insert(names.begin(), "cpus.ts");
    contents.insert(contents.begin(), readWhole("/sys/devices/system/cpu/online"));
  }
  const Loaded l = load("fn");
  EXPECT_EQ(l.error, "");
  EXPECT_THAT(l.names, ElementsAreArray(names));
  EXPECT_THAT(l.contents, ElementsAreArray(contents));
  // Guards the comparison above, which would also hold if /proc/version had read as empty on both
  // sides.
  EXPECT_FALSE(contents.back().empty());
  // What remains is the pseudo files alone. index.ts is an ordinary file and must stay on disk, so
  // it may not appear in inMemory. The full list has been compared by now and can be changed.
  names.erase(std::find(names.begin(), names.end(), "index.ts"));
  EXPECT_THAT(l.inMemory, ElementsAreArray(names));
  EXPECT_THAT(l.warnings,
              MatchesRegex(warningLines({"Warning: failed to read file fn/pagemap.ts: "
                                         "fn/pagemap.ts is larger than 16777216 bytes"})));
}

// A candidate that cannot be read does not count as found: the load ends with the same error as a
// directory without candidates, and the warning tells why.
TEST_F(LoadFilesTest, OnlyCandidateUnreadable) {
  write("fn/README.md");
  fs::create_symlink("gone.ts", "fn/index.ts");
  const Loaded l = load("fn");
  EXPECT_EQ(l.error, "no deployable files (.ts, .js, .json) found in directory fn");
  EXPECT_THAT(l.warnings,
              MatchesRegex(warningLines({"Warning: failed to read file fn/index.ts: open "
                                         "fn/index.ts: no such file or directory"})));
}

TEST_F(LoadFilesTest, UnlistableDirectoryFailsTheWholeLoad) {
  write("fn/a.ts");
  write("fn/z.ts");
  // Nested until the path is longer than the system accepts: the walk cannot open the last
  // level whatever the privileges.
  fs::create_directory("fn/m");
  fs::current_path("fn/m");
  // Each level adds 201 bytes with its slash, so 22 levels make 4422, beyond the 4096 that Linux
  // accepts for one path. A single name of 200 stays within the usual limit of 255.
  const std::string longName(200, 'd');
  for (int i = 0; i < 22; ++i) {
    fs::create_directory(longName);
    // Entering each level keeps the path handed to the system short; the full path would be
    // refused here as well.
    fs::current_path(longName);
  }
  fs::current_path(root_);
  const Loaded l = load("fn");
  // Either call may be the one that meets the limit, and the depth at which it happens is left
  // open.
  EXPECT_THAT(
      l.error,
      MatchesRegex("failed to traverse directory: (open|lstat) fn/m(/d+)+: file name too long"));
  // fn/a.ts sorts before m and is readable, yet it is not handed out: a failed walk gives no
  // partial list.
  EXPECT_TRUE(l.names.empty());
  // Taken down level by level: the tree's full paths are too long for removal by path.
  fs::current_path(root_ / "fn/m");
  for (int i = 0; i < 22; ++i) fs::current_path(longName);
  // Goes up from the innermost level, so the directory removed in each step is already empty, as
  // remove requires.
  for (int i = 0; i < 22; ++i) {
    fs::current_path("..");
    fs::remove(longName);
  }
  fs::current_path(root_);
  fs::remove("fn/m");
}

TEST_F(LoadFilesTest, LockedDirectoryFailsTheWholeLoad) {
  if (isRoot()) GTEST_SKIP() << "permissions do not bind root";
  write("fn/a.ts");
  write("fn/z.ts");
  fs::create_directory("fn/locked");
  fs::permissions("fn/locked", fs::perms::none);
  EXPECT_EQ(load("fn").error, "failed to traverse directory: open fn/locked: permission denied");
}

// The counterpart of the locked directory: an unreadable file costs only itself, because its name
// is known and can be reported, while the content of an unlistable directory is unknown.
TEST_F(LoadFilesTest, UnreadableFileIsAWarning) {
  if (isRoot()) GTEST_SKIP() << "permissions do not bind root";
  write("fn/index.ts");
  write("fn/secret.ts");
  fs::permissions("fn/secret.ts", fs::perms::none);
  const Loaded l = load("fn");
  EXPECT_THAT(l.names, ElementsAreArray({"index.ts"}));
  EXPECT_THAT(
      l.warnings,
      MatchesRegex(warningLines(
          {"Warning: failed to read file fn/secret.ts: open fn/secret.ts: permission denied"})));
}

}  // namespace
}  // namespace tarrow::cmd
