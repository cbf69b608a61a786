#include "bundle/file_name.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarrow::bundle {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "scheme:" at the start: the parser reads the text as an absolute URL of that scheme.
bool hasScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return false;
  for (char c : s.substr(1)) {
    if (c == ':') return true;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

enum class Verdict { Fine, Fails, Unsure };

// Four decimal numbers of 0 to 255 without leading zeros: an IPv4 address the parser takes as it
// stands.
bool plainIpv4(std::string_view host) {
  int parts = 0;
  for (size_t start = 0; start <= host.size(); ++parts) {
    const size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!isDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    start = dot + 1;
  }
  return parts == 4;
}

// "[...]" holding an IPv6 address of hex digits and colons alone.
bool plainIpv6(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  const std::string address(host.substr(1, host.size() - 2));
  for (char c : address) {
    if (!isHexDigit(c) && c != ':') return false;
  }
  unsigned char bytes[16];
  return ::inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

// A port of at most 65535, or none after the ":".
bool plainPort(std::string_view port) {
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!isDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// A host the parser takes without changing what the path becomes: ASCII letters, digits, "-",
// "_" and ".", no punycode label, and a last label that is no number (those go through the IPv4
// rules). A file URL has no port, so a ":" outside brackets makes its host fail whatever else the
// host holds, unless the two characters "X:" are a drive letter.
Verdict judgeHost(std::string_view host, bool file) {
  if (host.empty()) return file ? Verdict::Fine : Verdict::Unsure;
  if (file && host.front() != '[' && host.find(':') != std::string_view::npos) {
    return (host.size() == 2 && isAlpha(host[0])) ? Verdict::Unsure : Verdict::Fails;
  }
  if (!file) {
    // An http URL's port, whatever its number, leaves the path as it is.
    const size_t close = host.front() == '[' ? host.find(']') : 0;
    const size_t colon = close == std::string_view::npos ? close : host.find(':', close);
    if (colon != std::string_view::npos) {
      if (!plainPort(host.substr(colon + 1))) return Verdict::Unsure;
      host = host.substr(0, colon);
      if (host.empty()) return Verdict::Unsure;
    }
  }
  if (plainIpv4(host) || plainIpv6(host)) return Verdict::Fine;
  std::vector<std::string_view> labels;
  for (size_t start = 0;;) {
    const size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::string_view label : labels) {
    for (char c : label) {
      if (!isAlpha(c) && !isDigit(c) && c != '-' && c != '_') return Verdict::Unsure;
    }
    if (label.size() >= 4 && equalFold(label.substr(0, 4), "xn--")) return Verdict::Unsure;
  }
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  const std::string_view last = labels.back();
  if (last.empty()) return Verdict::Unsure;
  bool digits = true;
  for (char c : last) digits = digits && isDigit(c);
  bool hex = last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x';
  for (size_t i = 2; hex && i < last.size(); ++i) hex = isHexDigit(last[i]);
  return (digits || hex) ? Verdict::Unsure : Verdict::Fine;
}

bool singleDot(std::string_view s) { return s == "." || equalFold(s, "%2e"); }
bool doubleDot(std::string_view s) {
  return s == ".." || equalFold(s, ".%2e") || equalFold(s, "%2e.") || equalFold(s, "%2e%2e");
}
bool driveLetter(std::string_view s) {
  return s.size() == 2 && isAlpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Bytes the path keeps percent-encoded: controls, space, '"', '<', '>', '`', '{', '}' and all
// that is not ASCII ('#' and '?' end the path and never get here).
bool encoded(unsigned char c) {
  return c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
         c == '}';
}

// The serialised path of a special URL from the text after its host (from its "/" on), with "."
// and ".." segments resolved; nullopt where unsure. A file URL without a host may start its path
// with a drive letter "X:", which ".." never takes away.
std::optional<std::string> serialisePath(std::string_view rest, bool file, bool noHost) {
  rest.remove_prefix(1);
  // A query or a fragment is no part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::vector<std::string> path;
  std::string buffer;
  bool first = true, drive = false;
  for (size_t i = 0;; ++i) {
    const bool end = i == rest.size();
    if (end || rest[i] == '/') {
      if (first && file && noHost && driveLetter(buffer) && buffer[1] == ':') {
        drive = true;
        path.push_back(std::move(buffer));
      } else if (doubleDot(buffer)) {
        if (!path.empty() && !(drive && path.size() == 1)) path.pop_back();
        if (end) path.emplace_back();
      } else if (singleDot(buffer)) {
        if (end) path.emplace_back();
      } else {
        // A drive letter elsewhere is left to the runtime, and a file URL's path does not
        // start as it stands with an empty segment.
        if (driveLetter(buffer) || (file && path.empty() && buffer.empty() && !end)) {
          return std::nullopt;
        }
        path.push_back(std::move(buffer));
      }
      buffer.clear();
      first = false;
      if (end) break;
      continue;
    }
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c == '\\') return std::nullopt;
    if (encoded(c)) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      buffer += '%';
      buffer += kHex[c >> 4];
      buffer += kHex[c & 15];
    } else {
      buffer += static_cast<char>(c);
    }
  }
  std::string out;
  for (const std::string& segment : path) out.append("/").append(segment);
  return out;
}

// The serialised path of a data: URL from the text after "data:": an opaque path, up to its query
// or fragment, with all that is not ASCII or is DEL percent-encoded; nullopt where unsure (a path
// that starts with "/", holds a space or is empty).
std::optional<std::string> opaquePath(std::string_view rest) {
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() == '/' || rest.find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out;
  for (const char ch : rest) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// The script's answer for text that is no URL: its last non-empty "/" piece.
std::optional<std::string> lastPiece(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;  // the script leaves such a module out
  const size_t slash = s.rfind('/');
  return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

}  // namespace

std::optional<std::string> ScriptFileName(std::string_view s) {
  // The parser drops tabs and line breaks anywhere and controls and spaces at either end.
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  }
  if (!s.empty() && (s.front() == ' ' || s.back() == ' ')) return std::nullopt;

  for (const std::string_view scheme : {std::string_view("file://"), std::string_view("http://")}) {
    if (s.substr(0, scheme.size()) != scheme) continue;
    const bool file = scheme == "file://";
    const std::string_view rest = s.substr(scheme.size());
    const size_t hostEnd = rest.find_first_of("/\\?#");
    const std::string_view host = rest.substr(0, hostEnd);
    switch (judgeHost(host, file)) {
      case Verdict::Fails:
        return lastPiece(s);
      case Verdict::Unsure:
        return std::nullopt;
      case Verdict::Fine:
        break;
    }
    if (hostEnd == std::string_view::npos)
      return host.empty() && !file ? std::nullopt : std::optional<std::string>("/");
    if (rest[hostEnd] != '/' || (!file && host.empty())) return std::nullopt;
    return serialisePath(rest.substr(hostEnd), file, host.empty());
  }
  if (s.substr(0, 5) == "data:") return opaquePath(s.substr(5));
  if (hasScheme(s)) return std::nullopt;
  return lastPiece(s);
}

}  // namespace tarrow::bundle
