// The environment copy: what Get gives for set, empty and missing variables, and what With
// changes.
#include "utils/base/environment.h"

#include <gtest/gtest.h>

#include <cstdint>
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

// Every numeric setting reads through this: a value it cannot be sure the user meant, out of range
// included, leaves the fallback rather than failing the command.
TEST(Environment, NumbersWithinTheirRangeElseTheFallback) {
  const struct {
    const char* value;  // nullptr: unset
    uint64_t want;
  } cases[] = {
      {nullptr, 42}, {"", 42},
      {"1", 1},      {"10", 10},
      {"007", 7},    {"11", 42},
      {"0", 42},     {" 3", 42},
      {"3 ", 42},    {"+3", 42},
      {"-3", 42},    {"2s", 42},
      {"1e3", 42},   {"18446744073709551616", 42},
  };
  for (const auto& c : cases) {
    const Environment env = c.value == nullptr ? Environment() : Environment().With("N", c.value);
    EXPECT_EQ(env.GetNumber("N", 1, 10, 42), c.want) << (c.value ? c.value : "(unset)");
  }
  EXPECT_EQ(Environment({"N=18446744073709551615"}).GetNumber("N", 1, UINT64_MAX, 42), UINT64_MAX);
}

}  // namespace
}  // namespace tarrow::utils
