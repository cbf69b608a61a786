#include "client/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "utils/base/text.h"

namespace tarrow::client {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Where the authority ("user:pass@host:port") lies: after "scheme://", up to the path, query or
// fragment. Empty (npos start) when the URL has no scheme followed by "//".
struct Span {
  size_t start = std::string_view::npos;
  size_t end = std::string_view::npos;
};

Span authorityOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    const bool ok =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  if (url.substr(colon + 1, 2) != "//") return {};
  const size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  return {start, end};
}

// The host and port part of an authority: what follows its last "@".
std::string_view hostPortOf(std::string_view authority) {
  const size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

// ":" followed by digits only, or nothing at all.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The characters a host name may hold besides letters, digits and bytes beyond ASCII.
bool hostByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x80 || std::isalnum(b)) return true;
  return std::string_view("-._~!$&'()*+,;=:[]<>\"%").find(c) != std::string_view::npos;
}

Status checkHost(std::string_view hostPort) {
  std::string_view host = hostPort;
  if (!hostPort.empty() && hostPort[0] == '[') {
    const size_t close = hostPort.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    const std::string_view port = hostPort.substr(close + 1);
    if (!validOptionalPort(port)) {
      return Error("invalid port " + utils::Quote(port) + " after host");
    }
    host = hostPort.substr(0, close + 1);
  } else if (const size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = hostPort.substr(colon);
    if (!validOptionalPort(port)) {
      return Error("invalid port " + utils::Quote(port) + " after host");
    }
    host = hostPort.substr(0, colon);
  }
  for (char c : host) {
    if (!hostByte(c))
      return Error("invalid character " + utils::Quote(std::string(1, c)) + " in host name");
  }
  return {};
}

// Whether a user information holds only what a URL may hold there unencoded (and bytes beyond
// ASCII). Any other byte lets readers disagree about where it ends: one that takes a backslash
// for "/" reads "http://h:1<backslash>@other/" as naming h, while curl sends to other.
bool validUserinfo(std::string_view userinfo) {
  return std::all_of(userinfo.begin(), userinfo.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || std::isalnum(b) ||
           std::string_view("-._~!$&'()*+,;=:%@").find(c) != std::string_view::npos;
  });
}

// Where a password lies in url: after the first ":" of the user information, up to the "@" that
// ends it. A URL whose authority does not parse may hold its password beyond where the authority
// seems to end ("http://user:s3/cr3t@host", a "?" or "#" in the password): then the last "@" of
// the text closes the user information, so that nothing of the password shows in an error.
Span passwordOf(std::string_view url) {
  const Span auth = authorityOf(url);
  if (auth.start == std::string_view::npos) return {};
  std::string_view authority = url.substr(auth.start, auth.end - auth.start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    if (checkHost(authority).ok()) return {};
    at = url.rfind('@');
    if (at == std::string_view::npos || at < auth.start) return {};
    authority = url.substr(auth.start, at - auth.start);
    at = authority.size();
  }
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return {};
  return {auth.start + colon + 1, auth.start + at};
}

// The scheme as written before the first ":", in lower case; empty when there is none. Only the
// refusal of a scheme other than http and https quotes it: curl reads no part of a URL without
// "//", and that refusal must name the scheme all the same ("localhost:8080/x").
std::string writtenScheme(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return "";
  std::string s(url.substr(0, colon));
  for (char& c : s) c = static_cast<char>(utils::LowerASCII(c));
  const bool valid = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  return valid ? s : "";
}

// Whether a host is written after "scheme://". curl is more lenient than a request may be: it
// takes "http:/x" and "http:///x" as naming the host x.
bool writesHost(std::string_view url) {
  const Span auth = authorityOf(url);
  if (auth.start == std::string_view::npos) return false;
  const std::string_view hostPort = hostPortOf(url.substr(auth.start, auth.end - auth.start));
  return !hostPort.empty() && hostPort[0] != ':';
}

// Why curl refuses a URL that the checks above let through, in their words.
std::string refusal(CURLUcode rc) {
  switch (rc) {
    case CURLUE_BAD_HOSTNAME:
    case CURLUE_BAD_LOGIN:
    case CURLUE_BAD_USER:
    case CURLUE_BAD_PASSWORD:
      return "invalid user information or host";
    case CURLUE_BAD_IPV6:
      return "invalid IPv6 address in host";
    case CURLUE_BAD_PORT_NUMBER:
      return "invalid port after host: a port is a number from 0 to 65535";
    default:
      return std::string("invalid URL: ") + curl_url_strerror(rc);
  }
}

// A URL handle that curl has read url into; rc holds curl's verdict.
class CurlURL {
 public:
  explicit CurlURL(std::string_view url) : handle_(curl_url()) {
    if (handle_ == nullptr) return;
    rc = curl_url_set(handle_, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  ~CurlURL() { curl_url_cleanup(handle_); }
  CurlURL(const CurlURL&) = delete;
  CurlURL& operator=(const CurlURL&) = delete;

  bool ok() const { return handle_ != nullptr && rc == CURLUE_OK; }
  // The part as curl gives it; empty when the URL has none.
  std::string Get(CURLUPart part, unsigned int flags = 0) const {
    char* text = nullptr;
    std::string out;
    if (ok() && curl_url_get(handle_, part, &text, flags) == CURLUE_OK) out = text;
    curl_free(text);
    return out;
  }

  CURLUcode rc = CURLUE_OUT_OF_MEMORY;

 private:
  CURLU* handle_;
};

}  // namespace

std::optional<URLParts> PartsOf(std::string_view url, bool defaultPort) {
  const CurlURL u(url);
  if (!u.ok()) return std::nullopt;
  return URLParts{
      .scheme = u.Get(CURLUPART_SCHEME),
      .user = u.Get(CURLUPART_USER),
      .password = u.Get(CURLUPART_PASSWORD),
      .host = u.Get(CURLUPART_HOST),
      .port = u.Get(CURLUPART_PORT, defaultPort ? CURLU_DEFAULT_PORT : 0),
      .zone = u.Get(CURLUPART_ZONEID),
  };
}

Status CheckURLParses(std::string_view url) {
  const std::string prefix = "parse " + utils::Quote(RedactURL(url)) + ": ";
  const Span pw = passwordOf(url);
  auto inPassword = [&](size_t i) {
    return pw.start != std::string_view::npos && i + 3 > pw.start && i < pw.end;
  };
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return Error(prefix + "net/url: invalid control character in URL");
  }
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') continue;
    if (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2])) {
      if (inPassword(i)) return Error(prefix + "invalid URL escape in the password");
      return Error(prefix + "invalid URL escape " +
                   utils::Quote(url.substr(i, std::min<size_t>(3, url.size() - i))));
    }
  }
  // A scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
  size_t i = 0;
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  const bool hasScheme =
      i > 0 && i < url.size() && url[i] == ':' && std::isalpha(static_cast<unsigned char>(url[0]));
  if (!url.empty() && url[0] == ':') return Error(prefix + "missing protocol scheme");
  if (!hasScheme) {
    const std::string_view first = url.substr(0, url.find('/'));
    if (first.find(':') != std::string_view::npos) {
      return Error(prefix + "first path segment in URL cannot contain colon");
    }
  }
  const Span auth = authorityOf(url);
  if (auth.start != std::string_view::npos) {
    if (const Status host = checkHost(hostPortOf(url.substr(auth.start, auth.end - auth.start)));
        !host.ok()) {
      // What the error would quote is part of the password when it reaches past the authority.
      if (pw.start != std::string_view::npos && pw.end > auth.end) {
        return Error(prefix + "invalid user information or host");
      }
      return Error(prefix + host.error().text());
    }
    const std::string_view authority = url.substr(auth.start, auth.end - auth.start);
    if (const size_t at = authority.rfind('@');
        at != std::string_view::npos && !validUserinfo(authority.substr(0, at))) {
      return Error(prefix + "invalid user information or host");
    }
  }
  // What passes the checks above and names a host is read by curl as the request will be: what
  // it cannot read ("http://a@b@c", a port past 65535) is refused here, before anything is sent.
  if (writesHost(url)) {
    if (const CurlURL u(url); !u.ok()) return Error(prefix + refusal(u.rc));
  }
  return {};
}

Status CheckHTTPURL(std::string_view url) {
  const std::string scheme = writtenScheme(url);
  if (scheme != "http" && scheme != "https") {
    return Error("unsupported protocol scheme " + utils::Quote(scheme));
  }
  if (!writesHost(url)) return Error("http: no Host in request URL");
  return {};
}

std::string HostOf(std::string_view url) {
  const std::optional<URLParts> parts = PartsOf(url);
  return parts ? parts->host : "";
}

std::string RedactURL(std::string_view url) {
  Span pw = passwordOf(url);
  if (pw.start == std::string_view::npos && url.find("://") == std::string_view::npos) {
    // No "//" and so no authority, yet a reader may still find one: curl takes a proxy written
    // "user:password@host:port" (or "http:user:password@host") as a user and a password. Whatever
    // lies between the first ":" and the last "@" is hidden.
    const size_t at = url.rfind('@');
    const size_t colon = url.find(':');
    if (at != std::string_view::npos && colon < at) pw = {colon + 1, at};
  }
  if (pw.start == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, pw.start));
  out += "***";
  out += url.substr(pw.end);
  return out;
}

std::string RedactURLsIn(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t sep = text.find("://"); sep != std::string_view::npos;
       sep = text.find("://", sep + 3)) {
    if (sep < done) continue;
    size_t start = sep;
    while (start > done &&
           (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '+' ||
            text[start - 1] == '-' || text[start - 1] == '.')) {
      --start;
    }
    if (start == sep) continue;
    size_t end = text.find_first_of(" \t\n'\"`<>", sep);
    if (end == std::string_view::npos) end = text.size();
    out += text.substr(done, start - done);
    out += RedactURL(text.substr(start, end - start));
    done = end;
  }
  out += text.substr(done);
  return out;
}

std::string SchemeOf(std::string_view url) {
  const std::optional<URLParts> parts = PartsOf(url);
  return parts ? parts->scheme : "";
}

std::string OriginOf(std::string_view url) {
  const std::optional<URLParts> parts = PartsOf(url, /*defaultPort=*/true);
  if (!parts || parts->host.empty() || parts->port.empty()) return "";
  std::string origin = parts->scheme + "://" + parts->host;
  for (char& c : origin) c = static_cast<char>(utils::LowerASCII(c));
  // A link-local address names a different machine on every interface: the zone is part of the
  // host, kept as written (interface names are case-sensitive).
  if (!parts->zone.empty()) origin.insert(origin.size() - 1, "%25" + parts->zone);
  return origin + ":" + parts->port;
}

std::string ProjectURL(std::string_view baseURL, std::string_view rest) {
  constexpr std::string_view kProjectPath = "/api/edge-api/v1/projects/default";
  std::string url;
  url.reserve(baseURL.size() + kProjectPath.size() + rest.size());
  url.append(baseURL).append(kProjectPath).append(rest);
  return url;
}

std::string EscapeSegment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

}  // namespace tarrow::client

namespace tarrow::client {

Status CheckSlug(std::string_view slug) {
  if (slug.empty()) return Error("a function slug cannot be empty");
  if (slug == "." || slug == "..") return Error("a function slug cannot be \".\" or \"..\"");
  return {};
}

Status CheckSlugFolder(std::string_view slug) {
  if (Status st = CheckSlug(slug); !st.ok()) return st;
  if (slug.find('/') != std::string_view::npos) return Error("a function slug cannot hold \"/\"");
  if (slug.find('\0') != std::string_view::npos) {
    return Error("a function slug cannot hold a NUL byte");
  }
  return {};
}

Status CheckBaseURL(std::string_view url) {
  if (url.find_first_of("?#") == std::string_view::npos) return {};
  return Error("the URL " + utils::Quote(RedactURL(url)) +
               " holds \"?\" or \"#\": give the instance's address without a query or fragment");
}

}  // namespace tarrow::client
