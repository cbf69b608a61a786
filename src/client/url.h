// The rules for the URLs the clients are given: which ones a request can be made from, which
// origin a URL names (credentials stay with the first one), and how a slug goes into a path. The
// parts of a URL (scheme, user information, host, port) are curl's reading of it, the one the
// request is made from; the checks written here by hand are those whose refusals have words of
// their own, and the hiding of a password, which must also work on a URL that does not parse.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/base/result.h"

namespace tarrow::client {

// A URL's parts as curl reads them: the scheme in lower case, the user name and password as
// written, the host percent-decoded ("http://h%41/x" names "hA"; an IPv6 literal keeps its
// brackets, "[::1]"), the port as written or, with defaultPort, the scheme's own when none is.
// A part the URL lacks is empty. curl takes "http:/x" and "http:///x" as naming the host x.
struct URLParts {
  std::string scheme;
  std::string user;
  std::string password;
  std::string host;
  std::string port;
  std::string zone;  // an IPv6 literal's zone ("eth0" of "[fe80::1%25eth0]"), not in host
};
// nullopt when curl cannot read url ("http://a@b@c", "http://h:99999", "localhost:8080/x"). Any
// scheme is read, not only those curl can send to.
std::optional<URLParts> PartsOf(std::string_view url, bool defaultPort = false);

// Whether a request can be made from url; the failure reads `parse "URL": <reason>` (control
// characters, a bad percent escape, a missing scheme, a colon in a first path segment, a host with
// a character no host can hold, an unclosed "[", a port that is not a number, and for a URL that
// writes a host, anything curl cannot read: two "@", a port past 65535). The URL is shown with its
// password as "***". What passes may still fail when sent (an unsupported scheme, no host, a host
// that does not resolve).
Status CheckURLParses(std::string_view url);

// Whether an HTTP request can be sent to url, one that CheckURLParses lets through: its scheme
// (as written, in lower case) is http or https, else `unsupported protocol scheme "ftp"`; and a
// host is written after "//", else "http: no Host in request URL".
Status CheckHTTPURL(std::string_view url);

// The host a URL names (PartsOf's), empty when curl cannot read the URL.
std::string HostOf(std::string_view url);

// The URL as it may be shown: a password in its user information becomes "***"
// ("https://user:***@host/x"), also in a URL that does not parse ("http://user:s3/cr3t@host"
// gives "http://user:***@host"), and in one with no "//" whose reader may take a "user:password@"
// from it all the same ("user:s3cr3t@proxy:3128" gives "user:***@proxy:3128"). Anything else is
// unchanged.
std::string RedactURL(std::string_view url);

// text with every URL in it ("scheme://" up to a space or a quote) passed through RedactURL: for
// messages of others (curl's) that quote a URL whole.
std::string RedactURLsIn(std::string_view text);

// The scheme in lower case (PartsOf's), empty when curl cannot read the URL.
std::string SchemeOf(std::string_view url);

// scheme://host:port in lower case, with the scheme's default port filled in; empty when curl
// cannot read the URL or knows no port for its scheme.
std::string OriginOf(std::string_view url);

// The instance's endpoint for rest ("/functions", "/secrets", ...): the base address as the user
// gave it, unchanged (a trailing "/" stays), then the project's path, then rest.
std::string ProjectURL(std::string_view baseURL, std::string_view rest);

// Percent-encodes every byte outside RFC 3986's unreserved set (A-Z a-z 0-9 - . _ ~), for a
// slug put into a path segment or a query value. Ordinary slugs come out unchanged.
std::string EscapeSegment(std::string_view s);

// Fails when slug cannot go into a request path as a function's segment: empty, "." or ".." (a
// server or proxy that resolves dot segments would take the collection or the project for the
// function). Checked by every command before anything is sent.
Status CheckSlug(std::string_view slug);

// CheckSlug, and also a "/" or a NUL byte: the slug that names a download's folder must be one
// path element below the output folder.
Status CheckSlugFolder(std::string_view slug);

// Fails when url cannot be an instance's base URL: a "?" or "#" in it would swallow the paths
// appended to it (the key would go to "/"). The URL is shown with its password hidden.
Status CheckBaseURL(std::string_view url);

}  // namespace tarrow::client
