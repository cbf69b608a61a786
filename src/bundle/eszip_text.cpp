#include "bundle/eszip_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarrow::bundle {

namespace {

// Decodes the code point at s[i] of valid UTF-8 and moves i past it.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += n;
  return cp;
}

// The white space JavaScript's parseInt skips before the number.
bool isJsSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000 || c == 0xfeff;
}

bool lowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The length of the sequence a lead byte starts; 1 for a byte that starts none (which the check
// then rejects).
size_t sequenceLength(unsigned char c) {
  return (c >= 0xc2 && c <= 0xdf)   ? 2
         : (c >= 0xe0 && c <= 0xef) ? 3
         : (c >= 0xf0 && c <= 0xf4) ? 4
                                    : 1;
}

}  // namespace

bool ValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    // Eight ASCII bytes at a time, the usual case for source text.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    unsigned char lo = 0x80, hi = 0xbf;  // bounds of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
      n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i < n; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
    }
    p += n;
  }
  return true;
}

void Utf8Check::Feed(std::string_view part) {
  if (!ok_) return;
  if (!carry_.empty()) {
    const size_t need = sequenceLength(static_cast<unsigned char>(carry_[0]));
    const size_t take = std::min(need - carry_.size(), part.size());
    carry_.append(part.substr(0, take));
    part.remove_prefix(take);
    if (carry_.size() < need) return;
    ok_ = ValidUtf8(carry_);
    carry_.clear();
    if (!ok_) return;
  }
  // A sequence that the part's end cuts short waits for the next part.
  size_t cut = part.size();
  for (size_t k = 1; k <= 3 && k <= part.size(); ++k) {
    const auto c = static_cast<unsigned char>(part[part.size() - k]);
    if ((c & 0xc0) == 0x80) continue;
    if (sequenceLength(c) > k) cut = part.size() - k;
    break;
  }
  ok_ = ValidUtf8(part.substr(0, cut));
  carry_.assign(part.substr(cut));
}

bool VersionTwoOrMore(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    if (!isJsSpace(nextCodePoint(text, next))) break;
    i = next;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == start || negative) return false;
  std::string_view digits = text.substr(start, i - start);
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  return !digits.empty() && digits != "1";
}

bool PlainPackageName(std::string_view name) {
  if (!name.empty() && name.front() == '@') {
    const size_t slash = name.find('/');
    if (slash == std::string_view::npos || !PlainPackageName(name.substr(1, slash - 1))) {
      return false;
    }
    name.remove_prefix(slash + 1);
  }
  if (name.empty() || name.size() > 100 || !lowerAlnum(name.front())) return false;
  for (char c : name) {
    if (!lowerAlnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

bool PlainPackageId(std::string_view id) {
  const size_t at = id.rfind('@');
  if (at == 0 || at == std::string_view::npos || !PlainPackageName(id.substr(0, at))) return false;
  std::string_view version = id.substr(at + 1);
  for (int part = 0; part < 3; ++part) {
    size_t n = 0;
    while (n < version.size() && version[n] >= '0' && version[n] <= '9') ++n;
    if (n == 0 || n > 9 || (n > 1 && version[0] == '0')) return false;
    version.remove_prefix(n);
    if (part < 2) {
      if (version.empty() || version.front() != '.') return false;
      version.remove_prefix(1);
    }
  }
  return version.empty();
}

}  // namespace tarrow::bundle
