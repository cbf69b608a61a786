// Keys taken off the process's command line: each way of spelling a flag's value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/base/arguments.h"

namespace tarrow::utils {
namespace {

// The words as the kernel lays them out, one NUL after each, after the values are hidden.
std::string hidden(const std::vector<std::string>& words, const std::vector<std::string>& values) {
  std::string area;
  for (const auto& w : words) area.append(w).push_back('\0');
  std::vector<char*> argv;
  for (size_t at = 0; at < area.size(); at += std::string(area.c_str() + at).size() + 1) {
    argv.push_back(area.data() + at);
  }
  KeepArguments(static_cast<int>(argv.size()), argv.data());
  HideArgumentValues(values);
  KeepArguments(0, nullptr);
  return area;
}

TEST(HideArgumentValues, EverySpellingOfAFlagsValue) {
  using namespace std::string_literals;
  struct Case {
    std::vector<std::string> words, values;
    std::string want;
  } cases[] = {
      {{"tarrow", "list", "--key", "SECRET"}, {"SECRET"}, "tarrow\0list\0--key\0***\0\0\0\0"s},
      {{"tarrow", "--key=SECRET", "list"}, {"SECRET"}, "tarrow\0--key=***\0\0\0\0list\0"s},
      {{"tarrow", "-kSECRET"}, {"SECRET"}, "tarrow\0-k***\0\0\0\0"s},
      {{"tarrow", "-k=SECRET"}, {"SECRET"}, "tarrow\0-k=***\0\0\0\0"s},
      {{"tarrow", "-k", "ab"}, {"ab"}, "tarrow\0-k\0\0\0\0"s},
      // Two keys; a word that only ends in one, without a flag before it, is left.
      {{"tarrow", "sync", "--source-key", "A1", "--target-key=B22", "xA1"},
       {"A1", "B22"},
       "tarrow\0sync\0--source-key\0\0\0\0--target-key=***\0xA1\0"s},
      // The program's own name is never a value.
      {{"K", "-k", "K"}, {"K"}, "K\0-k\0\0\0"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hidden(c.words, c.values), c.want) << c.words[1];
  }
}

}  // namespace
}  // namespace tarrow::utils
