/*
 * Checks how a setting's value is found: loadEnvFile turns the text of a .env file into an EnvMap,
 * and getEnvVar chooses between a context's environment, a flag and such a map. The file tests
 * share a fixture that gives each one a fresh temporary directory, and its write helper returns
 * the path they pass on to loadEnvFile. The lookup test needs no file, since it builds its
 * contexts and maps in memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "config/config.h"

namespace tarrow::config {
namespace {

namespace fs = std::filesystem;

class EnvFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tarrow-envfile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each call truncates the same .env, so one test can run many contents in turn. Binary mode
  // keeps "\r\n" and NUL bytes as given, and the temporary stream closes, and so flushes, before
  // the path is returned.
  std::string write(const std::string& content) {
    const std::string path = (dir_ / ".env").string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

TEST_F(EnvFileTest, LineSyntax) {
  struct Case {
    std::string content;
    EnvMap want;
  } cases[] = {
      {"KORVANTA_API_KEY=abc\nKORVANTA_API_URL=http://x\n",
       {{"KORVANTA_API_KEY", "abc"}, {"KORVANTA_API_URL", "http://x"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"  A  =  spaced value \t\n", {{"A", "spaced value"}}},
      {"A=\"quoted\"\nB='single'\n", {{"A", "\"quoted\""}, {"B", "'single'"}}},
      {"A=x=y==\n", {{"A", "x=y=="}}},
      {"# comment\n   # indented comment\nA=1 # not a comment\n", {{"A", "1 # not a comment"}}},
      {"export A=1\n", {{"export A", "1"}}},
      {"A=\nB=   \n", {{"A", ""}, {"B", ""}}},
      {"A=1\nA=2\n", {{"A", "2"}}},
      {"no equals sign\n\n\nA=1", {{"A", "1"}}},
      {"A=$HOME\\n${B}\n", {{"A", "$HOME\\n${B}"}}},
      {"\xC2\xA0"
       "A=1\xE3\x80\x80\n",
       {{"A", "1"}}},  // Unicode white space trimmed too
      {std::string("\x00\xFF\xFE=\x01\n\x80\x81\nA=1", 12),
       {{std::string("\x00\xFF\xFE", 3), "\x01"}, {"A", "1"}}},
      {"", {}},
  };
  // The content is printed on failure because the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(loadEnvFile(write(c.content)), c.want) << c.content;
}

TEST_F(EnvFileTest, UnreadableMeansEmpty) {
  EXPECT_TRUE(loadEnvFile((dir_ / "missing").string()).empty());

  fs::create_directory(dir_ / "dir.env");
  EXPECT_TRUE(loadEnvFile((dir_ / "dir.env").string()).empty());

  // A FIFO with no writer would block a plain open forever.
  const std::string fifo = (dir_ / "fifo.env").string();
  // A FIFO passes an existence check, so only the way it is opened or its file type can keep the
  // load from hanging.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(loadEnvFile(fifo).empty());

  if (::geteuid() != 0) {  // root reads anything
    const std::string path = write("A=1\n");
    fs::permissions(path, fs::perms::none);
    EXPECT_TRUE(loadEnvFile(path).empty());
  }
}

TEST(GetEnvVar, EnvironmentThenFlagThenFile) {
  const std::string name = "KORVANTA_API_KEY";
  struct Case {
    // Null gives a context with no entries at all, while "" gives the entry "KORVANTA_API_KEY=";
    // both must fall through to the flag.
    const char* env;  // nullptr: unset
    std::string flag;
    EnvMap file;
    std::string want;
  } cases[] = {
      {"from-env", "from-flag", {{name, "from-file"}}, "from-env"},
      {"", "from-flag", {{name, "from-file"}}, "from-flag"},  // empty counts as unset
      {nullptr, "", {{name, "from-file"}}, "from-file"},
      {nullptr, "", {{name, ""}}, ""},
      {nullptr, "", {{"OTHER", "x"}}, ""},
      {" ", "from-flag", {}, " "},  // taken as it is, not trimmed
  };
  for (const auto& c : cases) {
    // The context's environment is the one asked, never the process's own.
    ::setenv(name.c_str(), "from-process", 1);
    utils::Context ctx{
        .io = {std::cout, std::cerr},
        .env = c.env == nullptr ? utils::Environment() : utils::Environment({name + "=" + c.env})};
    EXPECT_EQ(getEnvVar(ctx, name, c.flag, c.file), c.want)
        << (c.env ? c.env : "(unset)") << c.flag;
  }
  ::unsetenv(name.c_str());
}

}  // namespace
}  // namespace tarrow::config
