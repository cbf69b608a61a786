#include "utils/json/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "utils/base/text.h"

namespace tarrow::utils {

namespace {

constexpr size_t kMaxDepth = 10000;
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void appendUnicodeEscape(std::string& out, unsigned v) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a \uXXXX escape starting at s[i] (the backslash), or -1 when there is none.
long escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!isHex(s[k])) return -1;
    v = v * 16 + static_cast<long>(kHex.find(static_cast<char>(s[k] | 0x20)));
  }
  return v;
}

// Copies one UTF-8 sequence starting at text[i] to out, or U+FFFD for an invalid byte, and
// returns the number of bytes consumed.
size_t copyRune(std::string& out, std::string_view text, size_t i) {
  size_t len = 0;
  const char32_t r = DecodeRune(text, i, len);
  if (r == 0xFFFD && len == 1) {
    out += kReplacement;
  } else {
    out.append(text.substr(i, len));
  }
  return len;
}

// Copies the escape sequence at text[i] (a backslash inside a string) and returns its length.
// A surrogate escape that is not half of a proper pair becomes \ufffd, so that such input reads
// as the replacement character instead of being refused.
size_t copyEscape(std::string& out, std::string_view text, size_t i) {
  const long unit = escapedUnit(text, i);
  if (unit < 0xD800 || unit > 0xDFFF) {
    const size_t len = std::min<size_t>(unit < 0 ? 2 : 6, text.size() - i);
    out.append(text.substr(i, len));
    return len;
  }
  const long next = escapedUnit(text, i + 6);
  if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
    out.append(text.substr(i, 12));
    return 12;
  }
  out += "\\ufffd";
  return 6;
}

// Bytes the normalizer looks at: the start of a multi-byte sequence, an escape, a quote and the
// brackets that count the depth.
constexpr std::array<bool, 256> kNeedsAttention = [] {
  std::array<bool, 256> t{};
  for (size_t c = 0x80; c < 256; ++c) t[c] = true;
  for (unsigned char c : {'\\', '"', '[', ']', '{', '}'}) t[c] = true;
  return t;
}();

bool needsAttention(char c) { return kNeedsAttention[static_cast<unsigned char>(c)]; }

// Rewrites the input into a form the parser reads the way we want (see ParseJSONEvents), and
// refuses nesting that is too deep before any parser sees it.
Result<std::string> normalize(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Error("invalid character at offset 0: byte order mark before the value");
  }
  std::string out;
  out.reserve(text.size());
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size();) {
    // Most bytes need no attention: copy them in runs rather than one by one.
    size_t plain = i;
    while (plain < text.size() && !needsAttention(text[plain])) ++plain;
    out.append(text, i, plain - i);
    i = plain;
    if (i == text.size()) break;
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      i += copyRune(out, text, i);
      continue;
    }
    if (inString && c == '\\') {
      i += copyEscape(out, text, i);
      continue;
    }
    if (c == '"') {
      inString = !inString;
    } else if (!inString && (c == '[' || c == '{')) {
      if (++depth > kMaxDepth) {
        return Error("exceeded max depth of 10000 nested arrays and objects");
      }
    } else if (!inString && (c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    out += c;
    ++i;
  }
  return out;
}

// The parser reads the integer -0 as 0 and would lose its sign; written "-0.0" it stays a double
// whose shortest form is "-0" again.
void keepNegativeZero(std::string& text) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '-' && (i == 0 || (text[i - 1] != 'e' && text[i - 1] != 'E')) &&
               i + 1 < text.size() && text[i + 1] == '0' &&
               (i + 2 == text.size() ||
                std::string_view("0123456789.eE").find(text[i + 2]) == std::string_view::npos)) {
      text.insert(i + 2, ".0");
      i += 3;
    }
  }
}

void appendScalar(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      AppendJSONNumber(out, static_cast<double>(v.get<int64_t>()));
      return;
    case nlohmann::json::value_t::number_unsigned:
      AppendJSONNumber(out, static_cast<double>(v.get<uint64_t>()));
      return;
    case nlohmann::json::value_t::number_float:
      AppendJSONNumber(out, v.get<double>());
      return;
    case nlohmann::json::value_t::string:
      AppendJSONString(out, v.get_ref<const std::string&>());
      return;
    default:
      out += "null";
      return;
  }
}

// Rewrites shortest scientific digits ("-1.2345e+19") in plain decimal form, padding with zeros
// rather than inventing digits: 1.2345678901234567e+19 is 12345678901234567000.
void appendFixed(std::string& out, std::string_view sci) {
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string digits;
  for (const char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  if (digits == "0") {
    out += '0';
  } else if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(exp) + 1);
    out += '.';
    out.append(digits, static_cast<size_t>(exp) + 1);
  }
}

void appendIndent(std::string& out, size_t depth) {
  out += '\n';
  out.append(2 * depth, ' ');
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        // Escaped so that the JSON can sit inside HTML without changing its meaning.
        case '<':
        case '>':
        case '&':
          appendUnicodeEscape(out, b);
          break;
        default:
          if (b < 0x20) {
            appendUnicodeEscape(out, b);
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    size_t len = 0;
    const char32_t r = DecodeRune(s, i, len);
    if (r == 0xFFFD && len == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      // Line separators end a line in script source, so they are never written raw.
      appendUnicodeEscape(out, r);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

void AppendJSONNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no form for these; callers never hand them in
    return;
  }
  // The shortest digits that read back to d, as d.ddde±XX.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // Two-digit negative exponents lose their leading zero: 1e-07 is written 1e-7.
    const size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      out.append(sci.substr(0, n - 2));
      out += sci[n - 1];
    } else {
      out.append(sci);
    }
    return;
  }
  appendFixed(out, sci);
}

bool JSONHandler::parse_error(std::size_t, const std::string&,
                              const nlohmann::json::exception& ex) {
  // Drop the library's "[json.exception.parse_error.101] " tag; the rest reads well on its own.
  std::string_view what = ex.what();
  const size_t close = what.find("] ");
  if (!what.empty() && what.front() == '[' && close != std::string_view::npos) {
    what.remove_prefix(close + 2);
  }
  return Fail(std::string(what));
}

bool JSONHandler::binary(binary_t&) { return Fail("unexpected binary value"); }

bool JSONHandler::Fail(std::string reason) {
  if (reason_.empty()) reason_ = std::move(reason);
  return false;
}

Status ParseJSONEvents(std::string_view text, JSONHandler& handler) {
  auto normalized = normalize(text);
  if (!normalized.ok()) return normalized.error();
  if (!nlohmann::json::sax_parse(normalized.value(), &handler)) {
    return Error(handler.reason().empty() ? "invalid JSON" : handler.reason());
  }
  return {};
}

std::optional<nlohmann::json> ParseJSON(std::string_view text) {
  auto normalized = normalize(text);
  if (!normalized.ok()) return std::nullopt;
  keepNegativeZero(normalized.value());
  nlohmann::json v = nlohmann::json::parse(normalized.value(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::string IndentJSON(const nlohmann::json& value) {
  // Written with an explicit stack: the depth of a value is bounded by the parser, not by the
  // size of our call stack.
  struct Frame {
    const nlohmann::json* node;
    nlohmann::json::const_iterator next;
  };
  std::vector<Frame> stack;
  std::string out;
  auto open = [&](const nlohmann::json& v) {
    if (!v.is_structured()) {
      appendScalar(out, v);
    } else if (v.empty()) {
      out += v.is_object() ? "{}" : "[]";
    } else {
      out += v.is_object() ? '{' : '[';
      stack.push_back({&v, v.cbegin()});
    }
  };
  open(value);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->cend()) {
      const bool isObject = top.node->is_object();
      stack.pop_back();
      appendIndent(out, stack.size());
      out += isObject ? '}' : ']';
      continue;
    }
    if (top.next != top.node->cbegin()) out += ',';
    appendIndent(out, stack.size());
    // Object members come in key order: the object keeps its members sorted by bytes.
    if (top.node->is_object()) {
      AppendJSONString(out, top.next.key());
      out += ": ";
    }
    const nlohmann::json& child = *top.next;
    ++top.next;  // before open(), which may grow the stack and move `top`
    open(child);
  }
  return out;
}

void JSONWriter::separate() {
  if (needComma_) out_ += ',';
  needComma_ = false;
}

void JSONWriter::BeginObject() {
  separate();
  out_ += '{';
}

void JSONWriter::EndObject() {
  out_ += '}';
  needComma_ = true;
}

void JSONWriter::BeginArray() {
  separate();
  out_ += '[';
}

void JSONWriter::EndArray() {
  out_ += ']';
  needComma_ = true;
}

void JSONWriter::Key(std::string_view key) {
  separate();
  AppendJSONString(out_, key);
  out_ += ':';
}

void JSONWriter::String(std::string_view s) {
  separate();
  AppendJSONString(out_, s);
  needComma_ = true;
}

void JSONWriter::Bool(bool b) {
  separate();
  out_ += b ? "true" : "false";
  needComma_ = true;
}

void JSONWriter::Number(double d) {
  separate();
  AppendJSONNumber(out_, d);
  needComma_ = true;
}

void JSONWriter::Null() {
  separate();
  out_ += "null";
  needComma_ = true;
}

}  // namespace tarrow::utils
