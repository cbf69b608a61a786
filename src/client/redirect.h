// What follows one response of an exchange: whether it is the answer, a redirect to follow (and
// with which method, URL, headers and body), or a failure. A pure function of the hop and the
// response, so the rules are checked without a socket:
//  - a GET follows 301, 302, 303, 307 and 308, at most 10 in all; after a hop to another scheme,
//    host or port the credentials (apiKey, Authorization) are dropped and stay dropped;
//  - any other method follows nothing: a 3xx answer is a failure naming the status and the
//    Location (its password hidden), since re-sending a change, or turning it into a GET, could
//    end on a page that answers 200 although nothing was changed, or carry its body elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/http.h"

namespace tarrow::client {

// Where one hop goes and what it carries (the body itself stays with the caller's request).
struct HopTarget {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  bool withBody = false;
};

struct NextHop {
  enum class Kind {
    Answer,  // the response is the exchange's answer
    Follow,  // send `next`
    Fail,    // a transport failure of the hop: `cause`, to go after the method and URL
  };
  Kind kind = Kind::Answer;
  HopTarget next;
  std::string cause;
  std::string causeURL;  // the URL the failure names (the Location when the limit is hit)
};

inline constexpr int kMaxRedirects = 10;

// hop: the one just made; status and location (absolute, as resolved against hop.url; nullopt
// when the response names none) of its response; firstOrigin: the caller's origin (OriginOf);
// followed: redirects followed so far.
NextHop DecideNextHop(const HopTarget& hop, int status, const std::optional<std::string>& location,
                      std::string_view firstOrigin, int followed);

}  // namespace tarrow::client
