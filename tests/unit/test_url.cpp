// The URL rules: which URLs a request can be made from, the origin credentials stay with, and
// slugs in paths.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/url.h"

namespace tarrow::client {
namespace {

// A check's failure text; nullopt when it passes.
std::optional<std::string> failureText(const Status& st) {
  if (st.ok()) return std::nullopt;
  return st.error().text();
}

// CheckURLParses's failure text; nullopt when the URL passes.
std::optional<std::string> parseError(std::string_view url) {
  return failureText(CheckURLParses(url));
}

TEST(CheckURLParses, RefusedBeforeAnythingIsSent) {
  struct Case {
    std::string url;
    std::optional<std::string> error;
  } cases[] = {
      {"https://h.example/x?a=%41", std::nullopt},
      {"localhost:8080/x", std::nullopt},  // a scheme "localhost": refused when sent, not here
      {"no-scheme/x", std::nullopt},
      {"127.0.0.1:8080/x",
       "parse \"127.0.0.1:8080/x\": first path segment in URL cannot contain colon"},
      {"://h", "parse \"://h\": missing protocol scheme"},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/%4", "parse \"http://h/%4\": invalid URL escape \"%4\""},
      {"http://h/a\tb", "parse \"http://h/a\\tb\": net/url: invalid control character in URL"},
      {"http://a b/x", "parse \"http://a b/x\": invalid character \" \" in host name"},
      {"http://h /x", "parse \"http://h /x\": invalid character \" \" in host name"},
      {"http://[::1/x", "parse \"http://[::1/x\": missing ']' in host"},
      {"http://[::1]x/", "parse \"http://[::1]x/\": invalid port \"x\" after host"},
      {"http://a:b:c/x", "parse \"http://a:b:c/x\": invalid port \":c\" after host"},
      {"https://u:secret@a b/x",
       "parse \"https://u:***@a b/x\": invalid character \" \" in host name"},
      {"http://u:p@[::1]:8080/x", std::nullopt},
      {"http:///x", std::nullopt},  // no host: refused when sent
      // What the request is made from reads it, not the checks above alone.
      {"http://a@b@c", "parse \"http://a@b@c\": invalid user information or host"},
      {"https://u:pw@x@h/", "parse \"https://u:***@h/\": invalid user information or host"},
      {"http://h%2Fx/y", "parse \"http://h%2Fx/y\": invalid user information or host"},
      {"http://[fe80::zz]/x", "parse \"http://[fe80::zz]/x\": invalid IPv6 address in host"},
      {"http://h:65536/x",
       "parse \"http://h:65536/x\": invalid port after host: a port is a number from 0 to 65535"},
      {"http://h%41/x", std::nullopt},
      {"ftp://a@b@c/x", "parse \"ftp://a@b@c/x\": invalid user information or host"},
      // curl sends these to "other"; a reader that takes "\\" for "/", or ends the user
      // information elsewhere, to h.
      {"http://h:1\\@other/x", "parse \"http://h:***@other/x\": invalid user information or host"},
      {"http://h\\@other/x", "parse \"http://h\\\\@other/x\": invalid user information or host"},
      {"http://h|x@other/x", "parse \"http://h|x@other/x\": invalid user information or host"},
      {"http://u%5C:p!$&'()*+,;=~@other/x", std::nullopt},
      {"http://\xC3\xA9t\xC3\xA9:p@other/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseError(c.url), c.error) << c.url;
}

// The parts are curl's, the reading the request is made from: a decoded host, an IPv6 literal in
// brackets, the user information up to the last "@" of a valid one.
TEST(PartsOf, AsCurlReadsThem) {
  struct Case {
    std::string url;
    std::optional<std::vector<std::string>> parts;  // scheme, user, password, host, port
  } cases[] = {
      {"http://u:p@h.example:8080/x", {{"http", "u", "p", "h.example", "8080"}}},
      {"HTTPS://H.example/x", {{"https", "", "", "H.example", ""}}},
      {"http://h%41/x", {{"http", "", "", "hA", ""}}},
      {"http://[::1]:9/x", {{"http", "", "", "[::1]", "9"}}},
      {"http://u@[2001:db8::1]/x", {{"http", "u", "", "[2001:db8::1]", ""}}},
      {"http://[fe80::1%25eth0]/x", {{"http", "", "", "[fe80::1]", ""}}},
      {"http://us%40er:p%3Aw@h/", {{"http", "us%40er", "p%3Aw", "h", ""}}},
      {"socks5://p:1080", {{"socks5", "", "", "p", "1080"}}},
      {"http://a@b@c", std::nullopt},
      {"http://h:65536/", std::nullopt},
      {"localhost:8080/x", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<URLParts> p = PartsOf(c.url);
    std::optional<std::vector<std::string>> got;
    if (p) got = std::vector<std::string>{p->scheme, p->user, p->password, p->host, p->port};
    EXPECT_EQ(got, c.parts) << c.url;
  }
  EXPECT_EQ(PartsOf("https://h/x", /*defaultPort=*/true)->port, "443");
  EXPECT_EQ(HostOf("http://u:p@h%41.example:1/x"), "hA.example");
  EXPECT_EQ(HostOf("http://a@b@c"), "");
  EXPECT_EQ(SchemeOf("HTTP://h/"), "http");
  EXPECT_EQ(SchemeOf("localhost:8080/x"), "");
}

// A request goes only to an http or https URL that writes its host: curl would make up a host
// from the path of "http:///x" or "http:/x".
TEST(CheckHTTPURL, SchemeAndHostAsWritten) {
  struct Case {
    std::string url;
    std::optional<std::string> error;
  } cases[] = {
      {"http://h/x", std::nullopt},
      {"HTTPS://u@h:1/x", std::nullopt},
      {"http://[::1]/x", std::nullopt},
      {"localhost:8080/x", "unsupported protocol scheme \"localhost\""},
      {"FTP://h/x", "unsupported protocol scheme \"ftp\""},
      {"no-scheme/x", "unsupported protocol scheme \"\""},
      {"http:///api", "http: no Host in request URL"},
      {"http:/evil.example/api", "http: no Host in request URL"},
      {"http:evil.example", "http: no Host in request URL"},
      {"http://u:p@/x", "http: no Host in request URL"},
      {"http://:80/x", "http: no Host in request URL"},
      {"http://", "http: no Host in request URL"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureText(CheckHTTPURL(c.url)), c.error) << c.url;
}

TEST(RedactURL, OnlyThePasswordIsHidden) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"https://user:pass@host/x", "https://user:***@host/x"},
      {"https://user:p@ss@host/x?a=b:c@d", "https://user:***@host/x?a=b:c@d"},
      {"https://user@host/x", "https://user@host/x"},
      {"https://host/x?u=a:b@c", "https://host/x?u=a:b@c"},
      {"not a url", "not a url"},
      {"host:3128", "host:3128"},
      {"user@host:3128", "user@host:3128"},
      // No "//", yet a reader may take a user and a password from it (curl does for a proxy).
      {"user:s3cr3t@proxy:3128", "user:***@proxy:3128"},
      {"http:user:p@ss@[bad", "http:***@[bad"},
      {"not a url:x@y", "not a url:***@y"},
      {"https://host/a@b", "https://host/a@b"},
      // Passwords that make the URL unparsable are hidden all the same.
      {"http://user:s3/cr3t@host", "http://user:***@host"},
      {"http://user:p?ss#w@host/x", "http://user:***@host/x"},
      {"http://user:p4ss@[bad", "http://user:***@[bad"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.url), c.want) << c.url;
}

TEST(RedactURL, InOthersMessagesAndParseErrors) {
  EXPECT_EQ(RedactURLsIn("Unsupported proxy syntax in 'http://user:p4ss@[bad': x"),
            "Unsupported proxy syntax in 'http://user:***@[bad': x");
  EXPECT_EQ(RedactURLsIn("a https://u:p@h/x and \"socks5://v:q@g\" b"),
            "a https://u:***@h/x and \"socks5://v:***@g\" b");
  EXPECT_EQ(RedactURLsIn("no url :// here"), "no url :// here");
  // Nothing of the password shows in the reason either.
  EXPECT_EQ(parseError("http://user:s3/cr3t@host"),
            "parse \"http://user:***@host\": invalid user information or host");
  EXPECT_EQ(parseError("http://user:p%zzw@host/"),
            "parse \"http://user:***@host/\": invalid URL escape in the password");
}

TEST(SlugRules, DotSegmentsEmptyAndFolderBreakers) {
  struct Case {
    std::string slug;
    std::optional<std::string> path, folder;
  } cases[] = {
      {"hello", std::nullopt, std::nullopt},
      {"...", std::nullopt, std::nullopt},
      {".hidden", std::nullopt, std::nullopt},
      {"", "a function slug cannot be empty", "a function slug cannot be empty"},
      {".", "a function slug cannot be \".\" or \"..\"",
       "a function slug cannot be \".\" or \"..\""},
      {"..", "a function slug cannot be \".\" or \"..\"",
       "a function slug cannot be \".\" or \"..\""},
      {"../../..", std::nullopt, "a function slug cannot hold \"/\""},
      {"a/b", std::nullopt, "a function slug cannot hold \"/\""},
      {std::string("a\0b", 3), std::nullopt, "a function slug cannot hold a NUL byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureText(CheckSlug(c.slug)), c.path) << c.slug;
    EXPECT_EQ(failureText(CheckSlugFolder(c.slug)), c.folder) << c.slug;
  }
}

TEST(CheckBaseURL, QueryOrFragmentRefused) {
  EXPECT_EQ(failureText(CheckBaseURL("https://h.example/base")), std::nullopt);
  EXPECT_EQ(failureText(CheckBaseURL("https://u:pw@h.example/?x")),
            "the URL \"https://u:***@h.example/?x\" holds \"?\" or \"#\": give the instance's "
            "address without a query or fragment");
  EXPECT_FALSE(CheckBaseURL("https://h.example#frag").ok());
}

// Credentials go only where OriginOf stays the same, so every spelling of one origin must give
// the same text, and another port or scheme another one.
TEST(OriginOf, DefaultPortsAndCase) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"https://Api.Example.com/v1", "https://api.example.com:443"},
      {"HTTPS://api.example.com:443/other", "https://api.example.com:443"},
      {"http://api.example.com/v1", "http://api.example.com:80"},
      {"http://api.example.com:8080/v1", "http://api.example.com:8080"},
      {"http://[::1]:9/x", "http://[::1]:9"},
      // The same link-local address on two interfaces is two machines.
      {"http://[FE80::1%25eth0]/x", "http://[fe80::1%25eth0]:80"},
      {"http://[fe80::1%25ETH0]:80/x", "http://[fe80::1%25ETH0]:80"},
      {"http://[fe80::1]/x", "http://[fe80::1]:80"},
      {"http://", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginOf(c.url), c.want) << c.url;
}

TEST(EscapeSegment, EncodesAllButUnreserved) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"hello-world_1.2~x", "hello-world_1.2~x"},
      {"../x", "..%2Fx"},
      {"a?b", "a%3Fb"},
      {"a/b", "a%2Fb"},
      {"a b#c%", "a%20b%23c%25"},
      {"é", "%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeSegment(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tarrow::client
