/*
 * Handles text as UTF-8 bytes for trimming, splitting, number parsing, quoting and terminal
 * display. DecodeRune is the base of most of it: it reports how many bytes it used, and the
 * scanning loops advance by that length, so malformed input still moves forward one byte at a
 * time. Quote and QuoteChar write escapes for messages, while CaretNotation makes control and
 * format characters visible. CaretNotation asks HasControls first, so those two have to agree on
 * which characters are changed.
 */
#include "utils/base/text.h"

#include <utf8proc.h>

#include <charconv>

namespace tarrow::utils {

namespace {

bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Length of the valid rune that ends at s[end-1], or 0 when the bytes there are no valid rune.
size_t lastRuneLen(std::string_view s, size_t end) {
  // Needs end > 0, which TrimSpace's loop condition ensures. The walk goes back over continuation
  // bytes (10xxxxxx), at most four bytes in all, the longest UTF-8 sequence.
  size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  size_t len = 0;
  DecodeRune(s, start, len);
  // The rune found must end exactly at end. In C2 A0 80 the walk reaches C2, which decodes to two
  // bytes, not three, so the stray 80 gives 0.
  return start + len == end ? len : 0;
}

}  // namespace

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

char32_t DecodeRune(std::string_view s, size_t i, size_t& len) {
  // Set before any check, so each early return for an invalid sequence leaves a length of one and
  // the caller's loop advances.
  len = 1;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return b0;
  size_t need;
  char32_t r, min;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII; F5 and above
  // would lie past U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    r = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    r = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    r = b0 & 0x07;
    min = 0x10000;
  } else
    return 0xFFFD;
  // i + need is the index of the last byte wanted: E2 82 at the end of the text needs index 2 of a
  // size of 2, and is invalid.
  if (i + need >= s.size()) return 0xFFFD;
  for (size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    r = (r << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: E0 80 AF yields 0x2F, below 0x800. F4 90 80 80 yields 0x110000,
  // past the last code point, and surrogates are not valid in UTF-8.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
  len = need + 1;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    // U+00E9 becomes C3 A9: the top bits 0x3 go in the lead byte and the low six, 0x29, in the
    // continuation byte.
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len = 0;
    const char32_t r = DecodeRune(s, begin, len);
    if (!isSpaceRune(r)) break;
    begin += len;
  }
  size_t end = s.size();
  // Stopping at begin keeps the subtraction below from wrapping; text that is all white space
  // gives an empty view.
  while (end > begin) {
    const size_t len = lastRuneLen(s, end);
    if (len == 0) break;
    size_t l2 = 0;
    if (!isSpaceRune(DecodeRune(s, end - len, l2))) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

std::optional<uint64_t> ParseDecimal(std::string_view text) {
  // from_chars takes no sign or space for an unsigned number and reports overflow; only the
  // whole text being used up is left to check.
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    // start may equal s.size() after a trailing separator; find then returns npos and an empty
    // last piece is added, so "a," gives "a" and "". The pieces are views into s and last only as
    // long as its bytes.
    const size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

namespace {

void appendHex(std::string& out, unsigned v, int digits) {
  static const char* hex = "0123456789abcdef";
  // Highest digit first: 0x1b with two digits gives '1', then 'b'. Bits above the requested digits
  // are dropped.
  for (int i = digits - 1; i >= 0; --i) out += hex[(v >> (4 * i)) & 0xF];
}

void appendEscaped(std::string& out, char32_t r, char quote) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  // Only the quote in use is escaped, so an apostrophe passes plainly through Quote and a double
  // quote through QuoteChar.
  if (r == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0) || r == 0xAD || r == 0x2028 ||
             r == 0x2029 || r == 0xFEFF) {
    if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      appendHex(out, r, 2);
    } else {
      // Four digits are enough, as the largest code point that gets here is 0xFEFF.
      out += "\\u";
      appendHex(out, r, 4);
    }
  } else {
    AppendRune(out, r);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    const char32_t r = DecodeRune(s, i, len);
    // The length tells an invalid byte from a real U+FFFD in the text, which takes three bytes and
    // is written as it is.
    if (r == 0xFFFD && len == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else {
      appendEscaped(out, r, '"');
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string QuoteChar(char c) {
  std::string out = "'";
  const auto b = static_cast<unsigned char>(c);
  // A single byte from 0x80 up is not a character in UTF-8, so it is shown as a byte rather than
  // as the code point of the same number.
  if (b >= 0x80) {
    out += "\\x";
    appendHex(out, b, 2);
  } else {
    appendEscaped(out, b, '\'');
  }
  out += '\'';
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    size_t len = 0;
    DecodeRune(s, i, len);
    i += len;
  }
  return n;
}

size_t RuneColumns(char32_t r) {
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
  return width > 0 ? static_cast<size_t>(width) : 0;
}

}  // namespace tarrow::utils

namespace tarrow::utils {

namespace {

// A C0 control (other than line feed and tab, when the text may span lines) or DEL.
bool isC0Shown(unsigned char b, Reach reach) {
  if (b == 0x7F) return true;
  if (b >= 0x20) return false;
  return reach == Reach::OneLine || (b != '\n' && b != '\t');
}

void appendCaret(std::string& out, unsigned char b) {
  out += '^';
  // Adding 0x40 moves a control onto its caret letter: 0x1B becomes 0x5B, '['. DEL would overflow
  // past ASCII, so it has its own sign.
  out += static_cast<char>(b == 0x7F ? '?' : b + 0x40);
}

void appendCodePoint(std::string& out, char32_t r) {
  static const char* hex = "0123456789ABCDEF";
  std::string digits;
  // Pads to at least four digits and grows when needed: 0xAD gives 00AD, 0xE0001 gives E0001.
  for (char32_t v = r; v != 0 || digits.size() < 4; v >>= 4)
    digits.insert(digits.begin(), hex[v & 0xF]);
  out.append("<U+").append(digits).append(">");
}

// Appends how the character at s[i] is shown; i moves past it.
void appendShown(std::string& out, std::string_view s, size_t& i, Reach reach) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    if (isC0Shown(b, reach)) {
      appendCaret(out, b);
    } else {
      out += static_cast<char>(b);
    }
    ++i;
    return;
  }
  size_t len = 0;
  const char32_t r = DecodeRune(s, i, len);
  if (r >= 0x80 && r <= 0x9F && len == 2) {
    out += "M-";  // U+0080..U+009F, as the byte it stands for
    appendCaret(out, static_cast<unsigned char>(r - 0x80));
  } else if (len == 1 && b <= 0x9F) {
    out += "M-";  // a lone C1 byte: a terminal outside UTF-8 would obey it
    appendCaret(out, static_cast<unsigned char>(b - 0x80));
  } else if (len > 1 && IsControlOrFormat(r)) {
    appendCodePoint(out, r);
  } else {
    // Reached by printable characters and by lone bytes from 0xA0 up, which are copied unchanged.
    out.append(s.substr(i, len));
  }
  i += len;
}

}  // namespace

bool IsControlOrFormat(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return true;
  // The range test comes first so that only real code points go to the table lookup.
  return r <= 0x10FFFF &&
         utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_CF;
}

bool HasControls(std::string_view s, Reach reach) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (isC0Shown(b, reach)) return true;
      ++i;
      continue;
    }
    size_t len = 0;
    const char32_t r = DecodeRune(s, i, len);
    // Mirrors the branches of appendShown. A case added there but not here would be missed in text
    // that holds no other control, since CaretNotation returns such text unchanged.
    if (len == 1 ? b <= 0x9F : IsControlOrFormat(r)) return true;
    i += len;
  }
  return false;
}

std::string CaretNotation(std::string_view s, Reach reach) {
  if (!HasControls(s, reach)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) appendShown(out, s, i, reach);
  return out;
}

}  // namespace tarrow::utils
