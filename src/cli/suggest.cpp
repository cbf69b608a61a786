#include "cli/suggest.h"

#include <algorithm>

#include "utils/base/text.h"

namespace tarrow::cli {

namespace {

constexpr size_t kMaxDistance = 2;

std::u32string lowerRunes(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t r = utils::DecodeRune(s, i, len);
    if (r >= 'A' && r <= 'Z') r += 'a' - 'A';
    out += r;
    i += len;
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

size_t distance(const std::u32string& a, const std::u32string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

size_t Levenshtein(std::string_view a, std::string_view b) {
  return distance(lowerRunes(a), lowerRunes(b));
}

std::vector<std::string> SuggestionsFor(const Command& parent, std::string_view typed) {
  const std::string typedLower = lower(typed);
  std::vector<std::string> names;
  for (const auto& c : parent.Children()) {
    if (c->hidden || c->Name() == "help") continue;
    const std::string name = lower(c->Name());
    if (Levenshtein(typedLower, name) <= kMaxDistance || name.rfind(typedLower, 0) == 0) {
      names.push_back(c->Name());
    }
  }
  return names;
}

std::string SuggestionsText(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& n : names) out += "\t" + n + "\n";
  return out;
}

}  // namespace tarrow::cli
