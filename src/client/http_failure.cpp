// What a failed hop reads as: transport errors in the Go style that name the method and the URL
// (its password hidden), curl's message made steady and given a likely cause where one is known,
// and the choice between a failure to send and one to read.
#include <cctype>
#include <chrono>
#include <string>

#include "client/http_hop.h"
#include "client/url.h"
#include "utils/base/sys.h"
#include "utils/base/text.h"
#include "utils/decode/decode.h"

namespace tarrow::client::transport {

namespace {

// "GET" -> "Get", as transport errors name the method.
std::string methodWord(std::string_view method) {
  std::string w;
  for (size_t i = 0; i < method.size(); ++i) {
    const auto c = static_cast<unsigned char>(method[i]);
    w += static_cast<char>(i == 0 ? std::toupper(c) : utils::LowerASCII(static_cast<char>(c)));
  }
  return w;
}

// What most likely lies behind a TLS failure, for the user to act on; empty when nothing does.
// Behind an HTTPS proxy the certificate refused may be the proxy's, which the user must be told.
std::string likelyCause(CURLcode rc, std::string_view text, const HopState& st) {
  if (rc == CURLE_PEER_FAILED_VERIFICATION &&
      (text.find("issuer certificate") != std::string_view::npos ||
       text.find("self-signed") != std::string_view::npos ||
       text.find("self signed") != std::string_view::npos)) {
    const std::string certificate =
        st.proxyCertificateRefused
            ? "the certificate of the proxy " + utils::Quote(RedactURL(st.proxy))
            : std::string("the server's certificate");
    return "the certificate authority that signed " + certificate +
           " is not trusted here; if it is a private one, name its certificate file in "
           "SSL_CERT_FILE";
  }
  if (rc == CURLE_SSL_CONNECT_ERROR &&
      text.find("wrong version number") != std::string_view::npos) {
    return "the server does not speak TLS on this port; perhaps the URL should start with http://";
  }
  return "";
}

std::string idleText(const std::string& url, std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return "no byte sent or received for " + std::to_string(seconds) + " s: " + HostOf(url) +
         " stopped answering (TARROW_IDLE_TIMEOUT sets the limit, in seconds)";
}

// Whether curl's message is about the proxy rather than the instance: it names the host it could
// not reach, and through a proxy that is the proxy's, which the user would not guess. A host that
// no_proxy lets through directly is named as itself and is not the proxy's.
bool unreachedProxy(CURLcode rc, std::string_view text, const std::string& proxy) {
  if (proxy.empty()) return false;
  if (rc == CURLE_COULDNT_RESOLVE_PROXY) return true;
  if (rc != CURLE_COULDNT_CONNECT) return false;
  const std::string url = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
  const std::optional<URLParts> parts = PartsOf(url);
  if (!parts || parts->host.empty()) return false;
  std::string host = parts->host;
  // curl's default port for a proxy of the scheme when none is written.
  std::string port = parts->port;
  if (port.empty()) port = parts->scheme == "https" ? "443" : "1080";
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return text.find("Failed to connect to " + host + " port " + port + ":") !=
         std::string_view::npos;
}

// curl's detailed message when it has one, without the elapsed time it sometimes carries
// ("Failed to connect to host port 1 after 3 ms: ..."), so the same failure reads the same. Where
// curl's word would mislead, what happened instead.
std::string describe(CURLcode rc, const char* errbuf, const HopState& st) {
  if (st.socketErrno != 0) return "cannot open a socket: " + utils::ErrnoText(st.socketErrno);
  // A header line beyond curl's limit (100 KB) is refused as "Out of memory".
  if (rc == CURLE_OUT_OF_MEMORY && st.response.status != 0 && !st.headersDone) {
    return "response header too large";
  }
  // curl quotes the URLs it cannot use (a malformed proxy among them) whole. The proxy is known
  // as given, so it is hidden as a whole, however it is written (no scheme, a quote or a space in
  // its password); the rest is searched for URLs.
  std::string s = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  if (!st.proxy.empty()) {
    const std::string shown = RedactURL(st.proxy);
    for (size_t at = s.find(st.proxy); at != std::string::npos;
         at = s.find(st.proxy, at + shown.size())) {
      s.replace(at, st.proxy.size(), shown);
    }
  }
  s = RedactURLsIn(s);
  const size_t at = s.find(" after ");
  if (at != std::string::npos) {
    size_t i = at + 7;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i > at + 7 && s.compare(i, 3, " ms") == 0) s.erase(at, i + 3 - at);
  }
  if (const std::string cause = likelyCause(rc, s, st); !cause.empty()) s += " (" + cause + ")";
  if (unreachedProxy(rc, s, st.proxy)) {
    s += " (the proxy " + utils::Quote(RedactURL(st.proxy)) +
         ", which the environment names for this URL)";
  }
  return s;
}

}  // namespace

std::string transportError(std::string_view method, std::string_view url, std::string_view cause) {
  std::string s = methodWord(method);
  s += ' ';
  s += utils::Quote(RedactURL(url));
  s += ": ";
  s += cause;
  return s;
}

Status checkSendable(const HopTarget& t) {
  if (Status usable = CheckHTTPURL(t.url); !usable.ok()) return usable;
  for (const auto& h : t.headers) {
    // A line break in a header value would smuggle in headers of its own.
    if (h.value.find_first_of("\r\n") != std::string::npos ||
        h.name.find_first_of("\r\n:") != std::string::npos) {
      return Error("net/http: invalid header field value for " + utils::Quote(h.name));
    }
  }
  return {};
}

HttpOutcome hopFailure(const HopTarget& t, CURLcode rc, const HopState& st, long proxyStatus,
                       const char* errbuf) {
  std::string cause;
  if (!st.optionFailure.empty()) {
    cause = st.optionFailure;
  } else if (st.handshake.expired) {
    cause = "net/http: TLS handshake timeout";
  } else if (!st.handshake.caFailure.empty()) {
    cause = st.handshake.caFailure;
  } else if (st.handshake.idle) {
    cause = idleText(t.url, st.handshake.idleLimit);
  } else if (st.sinkRefused) {
    cause = "response body refused by its reader";
  } else if (st.bodyTooLarge) {
    cause = utils::ExceedsText(st.maxBody);
  } else if (st.bodyOverCap) {
    cause = utils::ExceedsText(st.bodyCap);
  } else if (st.badStatus) {
    cause = "malformed status line in the response";
  } else if (st.badLength) {
    cause = "invalid Content-Length in the response";
  } else if (proxyStatus >= 300) {
    cause = "proxy refused CONNECT with status " + std::to_string(proxyStatus);
  } else if (st.resendRefused) {
    // The kept connection died before any answer, and the request is not sent again: said as it
    // would be of a connection of its own.
    cause = st.diedWith.empty() ? describe(CURLE_GOT_NOTHING, "Empty reply from server", st)
                                : describe(CURLE_RECV_ERROR, st.diedWith.c_str(), st);
  } else if (rc == CURLE_OK) {
    cause = "unexpected EOF";  // the connection closed inside the response's header block
  } else {
    cause = describe(rc, errbuf, st);
  }
  HttpOutcome outcome;
  // The status line came whatever broke after it: the peer may have acted on the request.
  if (st.response.status >= 200) outcome.answered = st.response.status;
  if (st.headersDone && st.optionFailure.empty() && !st.handshake.expired && !st.handshake.idle) {
    outcome.result = Error(cause, ErrorKind::HttpRead);
    outcome.response.status = st.response.status;
  } else {
    outcome.result = Error(transportError(t.method, t.url, cause), ErrorKind::HttpSend);
  }
  return outcome;
}

}  // namespace tarrow::client::transport
