// A fixture for the host side of the extraction, run against stand-ins for `deno`.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tarrow::test {

namespace fs = std::filesystem;

// A stand-in `deno` (a shell script) first on PATH and TMPDIR pointing at a directory of its own,
// which must be empty afterwards.
class ParseWithFakeDeno : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarrow-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "tmp");
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* tmpdir = std::getenv("TMPDIR");
    savedTmp_ = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    ::setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "the script file was left behind";
    ::setenv("PATH", savedPath_.c_str(), 1);
    if (savedTmp_) {
      ::setenv("TMPDIR", savedTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(root_);
  }
  void fakeDeno(const std::string& body) {
    const fs::path p = root_ / "bin" / "deno";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }

  fs::path root_;
  std::string savedPath_;
  std::optional<std::string> savedTmp_;
};

}  // namespace tarrow::test
