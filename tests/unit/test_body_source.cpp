// A body read from memory and from files as it is sent: the bytes come out in order and exactly
// as long as promised, and a file that is no longer the one that was loaded fails the read before
// the last byte of the body is given, whenever the change happens. A deploy that meets one is
// refused before the server has a whole body.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client/body_source.h"
#include "client/deploy.h"
#include "local_server.h"
#include "utils/base/environment.h"
#include "utils/fs/file.h"

namespace tarrow::client {
namespace {

namespace fs = std::filesystem;

class BodySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarrow-source.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  // The file as the loader sees it.
  static model::DiskSpan seen(const std::string& path) {
    auto id = utils::IdentifyReadableFile(path);
    EXPECT_TRUE(id.ok());
    return {path, 0, id.value().size, id.value().device, id.value().inode, true};
  }
  // Everything the source gives, read `step` bytes at a time, with between() run after the
  // first read; the error text when a read fails.
  static std::string drain(SegmentSource& s, size_t step, std::string& error,
                           const std::function<void()>& between = {}) {
    std::string out;
    std::vector<char> buf(step);
    for (bool first = true;; first = false) {
      auto n = s.Read(buf.data(), buf.size());
      if (!n.ok()) {
        error = n.error().text();
        return out;
      }
      if (n.value() == 0) return out;
      out.append(buf.data(), n.value());
      if (first && between) between();
    }
  }

  std::string dir_;
};

TEST_F(BodySourceTest, MemoryAndFilesInOrderWhateverTheStep) {
  const std::string big(100000, 'b');
  const model::DiskSpan a = seen(write("a.ts", big));
  const model::DiskSpan empty = seen(write("e.ts", ""));
  // A stretch in the middle of a longer file (the form held files take).
  model::DiskSpan mid = seen(write("held", "xxMIDDLEyy"));
  mid.offset = 2;
  mid.size = 6;
  mid.whole = false;
  for (size_t step : {1, 7, 4096, 1 << 20}) {
    SegmentSource s({{"head|"}, {{}, &a}, {"|"}, {{}, &empty}, {""}, {{}, &mid}, {"|tail"}});
    ASSERT_EQ(s.Size(), 5 + big.size() + 1 + 6 + 5);
    std::string error;
    // Compared as a truth value: a difference in 100,000 bytes would drown the report.
    EXPECT_TRUE(drain(s, step, error) == "head|" + big + "|MIDDLE|tail") << step;
    EXPECT_EQ(error, "") << step;
    // A resend starts again from any offset, a file's inside included.
    ASSERT_TRUE(s.Seek(3));
    EXPECT_TRUE(drain(s, step, error) == "d|" + big + "|MIDDLE|tail") << step;
    ASSERT_TRUE(s.Seek(5 + 99990));
    EXPECT_EQ(drain(s, step, error), std::string(10, 'b') + "|MIDDLE|tail") << step;
    EXPECT_EQ(error, "") << step;
    EXPECT_FALSE(s.Seek(s.Size() + 1));
  }
}

TEST_F(BodySourceTest, AFileThatIsNoLongerTheOneLoadedFailsBeforeTheBodyIsWhole) {
  const std::string content(50000, 'c');
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
    bool during;  // after the first piece of the file was read, else before it is reached
    std::string error;
  } cases[] = {
      {"grew before", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; },
       false, " changed size after it was loaded (was 50000 bytes, now 50004)"},
      {"grew while read", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; },
       true, " changed size after it was loaded (was 50000 bytes, now 50004)"},
      {"shrank while read", [](const std::string& p) { ::truncate(p.c_str(), 10); }, true,
       " changed size after it was loaded (was 50000 bytes, now 10)"},
      {"vanished", [](const std::string& p) { ::unlink(p.c_str()); }, false, ""},
      {"replaced by another file of the same size",
       [&](const std::string& p) {
         std::ofstream(p + ".new", std::ios::binary) << content;
         std::rename((p + ".new").c_str(), p.c_str());
       },
       false, " was replaced after it was loaded"},
      {"replaced by a FIFO",
       [](const std::string& p) {
         ::unlink(p.c_str());
         ::mkfifo(p.c_str(), 0600);
       },
       false, " is no longer a regular file"},
  };
  for (const Case& c : cases) {
    const std::string path = write("f.ts", content);
    const model::DiskSpan span = seen(path);
    SegmentSource s({{"head"}, {{}, &span}, {"tail"}});
    if (!c.during) c.change(path);
    std::string error;
    const std::string got = drain(s, 4096, error, [&] {
      if (c.during) c.change(path);
    });
    EXPECT_LT(got.size(), s.Size()) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(error, "open " + path + ": no such file or directory") << c.what;
    } else {
      EXPECT_EQ(error, path + c.error) << c.what;
    }
    // The failure stays: nothing more comes out, and no resend is made.
    char b[8];
    EXPECT_FALSE(s.Read(b, sizeof b).ok()) << c.what;
    EXPECT_FALSE(s.Seek(0)) << c.what;
    ::unlink(path.c_str());
  }
}

TEST_F(BodySourceTest, DeployOfAChangedFileIsRefusedAndNeverReachesTheServerWhole) {
  test::LocalServer server;
  std::atomic<int> whole{0};
  server.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++whole;
    res.set_content("{}", "application/json");
  });
  server.Start();
  const std::string path = write("index.ts", std::string(300000, 'i'));
  std::vector<model::FileItem> files = {{"index.ts", "", seen(path)}};
  const utils::Environment env;
  DeployClient client = NewDeployClient(env, "key", server.url("/deploy?slug=s"));

  const Triple ok = client.Deploy("s", {"index.ts", "s", true}, files);
  ASSERT_TRUE(ok.result.ok()) << ok.result.error().text();
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(whole.load(), 1);

  std::ofstream(path, std::ios::app) << "grown";
  const Triple t = NewDeployClient(env, "key", server.url("/deploy?slug=s"))
                       .Deploy("s", {"index.ts", "s", true}, files);
  ASSERT_FALSE(t.result.ok());
  EXPECT_EQ(t.result.error().text(), "failed to write file content: " + path +
                                         " changed size after it was loaded (was 300000 bytes, "
                                         "now 300005)");
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(whole.load(), 1);
}

}  // namespace
}  // namespace tarrow::client
