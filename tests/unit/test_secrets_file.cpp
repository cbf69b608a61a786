/*
 * Exercises loadSecretsFromFile against real inputs: regular files at and just past the line and
 * size limits, a live pipe, and text with mixed line ends and Unicode spaces. Each test gets its
 * own temporary directory from the fixture, puts content there through write(), loads the returned
 * path and checks either the parsed name/value pairs in file order or the exact error text. The
 * pipe test bypasses the directory and feeds the loader from a thread.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cmd/secrets_file.h"

namespace tarrow::cmd {
namespace {

class SecretsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array, and dir_ can be copied
    // only after the call.
    char pattern[] = "/tmp/tarrow-secrets-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before the path is returned. A second call in the same test overwrites the first file.
  std::string write(const std::string& content) {
    const std::string path = dir_ + "/secrets.env";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
};

TEST_F(SecretsFileTest, LineLengthLimitIsInclusive) {
  // "A=" takes two bytes, so the line is exactly at the limit with its line break not counted; the
  // extra 'v' below makes it 65537 bytes.
  const std::string atLimit = "A=" + std::string(kMaxSecretsLineBytes - 2, 'v');
  auto ok = loadSecretsFromFile(write("# first\n" + atLimit + "\n"));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  ASSERT_EQ(ok.value().size(), 1u);
  EXPECT_EQ(ok.value()[0].Value.size(), kMaxSecretsLineBytes - 2);

  const std::string path = write("# first\n" + atLimit + "v\n");
  auto tooLong = loadSecretsFromFile(path);
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().text(),
            "failed to read file: " + path + ": line 2 is longer than 65536 bytes");
}

TEST_F(SecretsFileTest, SizeLimitIsInclusive) {
  // Comment lines of 1 KiB, exactly the limit: read; one byte more: refused unread.
  std::string comments;
  comments.reserve(kMaxSecretsFileBytes + 1);
  while (comments.size() < kMaxSecretsFileBytes) comments += "#" + std::string(1022, 'c') + "\n";
  // Each line is 1 + 1022 + 1 = 1024 bytes, so the loop lands exactly on the limit only if that is
  // a multiple of 1024.
  ASSERT_EQ(comments.size(), kMaxSecretsFileBytes);
  auto atLimit = loadSecretsFromFile(write(comments));
  ASSERT_TRUE(atLimit.ok()) << atLimit.error().text();
  EXPECT_TRUE(atLimit.value().empty());

  const std::string path = write(comments + "A=1");
  auto over = loadSecretsFromFile(path);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "failed to read file: " + path + " is larger than 64 MiB");
}

TEST_F(SecretsFileTest, PipeIsReadToItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text = "A=1\nB='two'\n";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The reader sees end of file only once this thread closes the write end.
  std::thread writer([w = fds[1]] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader waits for this
    const std::string more = "C=3\n";
    EXPECT_EQ(::write(w, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(w);
  });
  auto got = loadSecretsFromFile("/dev/fd/" + std::to_string(fds[0]));
  // Join before any ASSERT: a failed one returns from the test, and destroying a joinable thread
  // terminates the process.
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got.value().size(), 3u);
  EXPECT_EQ(got.value()[1].Value, "two");
  EXPECT_EQ(got.value()[2].Name, "C");
}

TEST_F(SecretsFileTest, CrLfAndUnicodeSpaceAreTrimmed) {
  // CR LF line ends, a no-break space and an ideographic space around the parts; the quote
  // pair is found only after trimming.
  auto got =
      loadSecretsFromFile(write("A = 1\r\n\xC2\xA0"
                                "B=\"two\"\xE3\x80\x80\r\n"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got.value().size(), 2u);
  EXPECT_EQ(got.value()[0].Name, "A");
  EXPECT_EQ(got.value()[0].Value, "1");
  EXPECT_EQ(got.value()[1].Name, "B");
  EXPECT_EQ(got.value()[1].Value, "two");
}

}  // namespace
}  // namespace tarrow::cmd
