// The environment copy: what Get gives for set, empty and missing variables, and what With
// changes.
#include "utils/base/environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarrow::utils {
namespace {

TEST(Environment, LooksUpAsGetenvDoes) {
  const Environment env({"A=1", "EMPTY=", "AB=2", "A=shadowed", "NOEQUALS", "C=x=y"});
  const struct {
    const char* name;
    std::optional<std::string> get;
    std::optional<std::string> nonEmpty;
  } cases[] = {
      {"A", "1", "1"},  // the first entry of a name wins
      {"AB", "2", "2"},
      {"EMPTY", "", std::nullopt},
      {"NOEQUALS", std::nullopt, std::nullopt},
      {"C", "x=y", "x=y"},
      {"MISSING", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(env.Get(c.name), c.get);
    EXPECT_EQ(env.GetNonEmpty(c.name), c.nonEmpty);
  }
  EXPECT_EQ(Environment().Get("PATH"), std::nullopt);
}

TEST(Environment, WithReplacesInPlaceOrAppendsAndLeavesTheOriginal) {
  const Environment env({"A=1", "B=2"});
  const Environment replaced = env.With("A", "3");
  const Environment added = env.With("C", "");
  EXPECT_EQ(replaced.Entries(), (std::vector<std::string>{"A=3", "B=2"}));
  EXPECT_EQ(added.Entries(), (std::vector<std::string>{"A=1", "B=2", "C="}));
  EXPECT_EQ(env.Entries(), (std::vector<std::string>{"A=1", "B=2"}));
}

}  // namespace
}  // namespace tarrow::utils
