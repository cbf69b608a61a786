// The lexical path rules shared by the loader and the safe writer.
#include <gtest/gtest.h>

#include <string>

#include "utils/fs/path.h"

namespace tarrow::utils {
namespace {

// Works on the text alone. A ".." removes the name before it; with none left it stays in a
// relative path and vanishes at the root, so ../x/.. gives ".." but /../a gives /a.
TEST(PathRules, Clean) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"./fn/", "fn"},
      {"fn//lib/", "fn/lib"},
      {"a/./b/../c", "a/c"},
      {"../x/..", ".."},
      {"/../a", "/a"},
      {"/", "/"},
      {"a/..", "."},
      {"../../a", "../../a"},
      {"korvanta/functions/../x", "korvanta/x"},
      {"/..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// Joins first and cleans afterwards, so the name can climb out of dir: a and ../../b make
// a/../../b, then ../b. An empty dir adds no slash, which keeps hello relative.
TEST(PathRules, CleanAndJoin) {
  struct Case {
    std::string dir, name, want;
  };
  const Case cases[] = {
      {".", "hello", "hello"},
      {"./out", "hello", "out/hello"},
      {"./out/", "hello", "out/hello"},
      {"", "hello", "hello"},
      {"/tmp//x/", "hello", "/tmp/x/hello"},
      {"../up", "hello", "../up/hello"},
      {"a", "../b", "b"},
      {"a", "../../b", "../b"},
      {"/", "../b", "/b"},
      {"out", "", "out"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

}  // namespace
}  // namespace tarrow::utils
