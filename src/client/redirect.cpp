/*
 * Sorts one response into answer, redirect or failure. Methods other than GET are settled first; a
 * GET then passes the status and Location test, the redirect limit and the origin check.
 */
#include "client/redirect.h"

#include <algorithm>

#include "client/url.h"
#include "utils/base/text.h"

namespace tarrow::client {

namespace {

bool isCredential(std::string_view name) {
  return utils::EqualFoldASCII(name, "apiKey") || utils::EqualFoldASCII(name, "Authorization");
}

bool followable(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

NextHop DecideNextHop(const HopTarget& hop, int status, const std::optional<std::string>& location,
                      std::string_view firstOrigin, int followed) {
  NextHop decision;
  if (hop.method != "GET") {
    if (status < 300 || status > 399) return decision;
    decision.kind = NextHop::Kind::Fail;
    decision.causeURL = hop.url;
    decision.cause = "redirect not followed for a " + hop.method + " request: status " +
                     std::to_string(status) +
                     (location ? " to " + utils::Quote(RedactURL(*location)) : ", no Location");
    return decision;
  }
  if (!followable(status) || !location) return decision;
  // followed counts the redirects already made: at 9 one more is allowed (10 > 10 is false), at 10
  // the next fails (11 > 10).
  if (followed + 1 > kMaxRedirects) {
    decision.kind = NextHop::Kind::Fail;
    decision.causeURL = *location;
    decision.cause = "stopped after 10 redirects";
    return decision;
  }
  decision.kind = NextHop::Kind::Follow;
  decision.next = hop;
  decision.next.url = *location;
  // Headers are copied from the last hop, so a credential dropped once is not restored when a
  // later redirect leads back to the first origin.
  if (OriginOf(*location) != firstOrigin) {
    std::erase_if(decision.next.headers, [](const Header& h) { return isCredential(h.name); });
  }
  return decision;
}

}  // namespace tarrow::client
