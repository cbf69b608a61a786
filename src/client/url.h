// The rules for the URLs the clients are given: which ones a request can be made from, which
// origin a URL names (credentials stay with the first one), and how a slug goes into a path.
#pragma once

#include <string>
#include <string_view>

#include "utils/base/result.h"

namespace tarrow::client {

// Whether a request can be made from url; the failure reads `parse "URL": <reason>` (control
// characters, a bad percent escape, a missing scheme, a colon in a first path segment, a host with
// a character no host can hold, an unclosed "[", a port that is not a number). The URL is shown
// with its password as "***". What passes may still fail when sent (an unsupported scheme, a host
// that does not resolve).
Status CheckURLParses(std::string_view url);

// The host a URL names after "scheme://" (its port and user information left out), empty when it
// names none ("http:///x", "http:/x", "http:x"). A request is never sent to such a URL.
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

// The scheme in lower case, empty when the URL has none.
std::string SchemeOf(std::string_view url);

// scheme://host:port in lower case, with the scheme's default port filled in; empty when the URL
// does not parse.
std::string OriginOf(const std::string& url);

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
