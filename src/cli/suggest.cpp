#include "cli/suggest.h"

#include <algorithm>

#include "utils/base/text.h"

namespace tarrow::cli {

namespace {

constexpr size_t kMaxDistance = 2;

// Folds ASCII letters only. Working on code points makes a wrong "é" one edit, not two.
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

// Keeps a single row of the edit table: after round i, row[j] is the distance between the first i
// characters of a and the first j of b. "ab" against "b" ends at 1.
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

size_t LevenshteinWithin(std::string_view a, std::string_view b, size_t limit) {
  const std::u32string x = lowerRunes(a);
  const std::u32string y = lowerRunes(b);
  const size_t cap = limit + 1;
  if ((x.size() > y.size() ? x.size() - y.size() : y.size() - x.size()) > limit) return cap;
  // Only the cells within limit of the diagonal can hold a distance within limit; the rest of
  // the row reads as cap.
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = std::min(j, cap);
  for (size_t i = 1; i <= x.size(); ++i) {
    const size_t lo = i > limit ? i - limit : 1;
    const size_t hi = std::min(y.size(), i + limit);
    size_t diagonal = row[lo - 1];
    row[lo - 1] = lo == 1 ? std::min(i, cap) : cap;
    size_t best = row[lo - 1];
    for (size_t j = lo; j <= hi; ++j) {
      const size_t above = row[j];
      const size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost, cap});
      diagonal = above;
      best = std::min(best, row[j]);
    }
    if (best >= cap) return cap;
  }
  return std::min(row[y.size()], cap);
}

std::vector<std::string> SuggestionsFor(const Command& parent, std::string_view typed) {
  const std::string typedLower = lower(typed);
  std::vector<std::string> names;
  for (const auto& c : parent.Children()) {
    if (c->hidden || c->Name() == "help") continue;
    const std::string name = lower(c->Name());
    // The prefix test catches short beginnings that distance alone would reject: "com" is 7 edits
    // away from "completion".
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
