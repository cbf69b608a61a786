// Names for the cases of a parameterised suite, so that the test list shows what each case is
// and a name stays the same from run to run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace tarrow::test {

// The case's place in its list (two digits, so that the list sorts as the cases stand) and the
// words that tell it apart, as gtest allows only letters, digits and underscores: each word's
// letters and digits, every other run of characters one underscore, and a word of neither
// spelled out ("" empty, "-" dash, "--" dashdash). {"download", "-s", "x"} third in its list reads
// "02_download_s_x".
inline std::string CaseName(size_t index, const std::vector<std::string>& words) {
  char place[24];
  std::snprintf(place, sizeof place, "%02zu", index);
  std::string name = place;
  constexpr size_t kMaxLength = 60;
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  for (const std::string& word : words) {
    name += '_';
    if (std::none_of(word.begin(), word.end(), plain)) {
      if (word.empty()) name += "empty";
      for (const char c : word) name += c == '-' ? "dash" : c == '=' ? "eq" : "x";
      continue;
    }
    for (const char c : word) {
      if (plain(c)) {
        name += c;
      } else if (name.back() != '_') {
        name += '_';
      }
    }
    if (name.size() >= kMaxLength) break;
  }
  while (name.back() == '_') name.pop_back();
  return name.substr(0, kMaxLength);
}

}  // namespace tarrow::test
