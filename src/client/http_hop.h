// The pieces of one hop that the transport's files share: the state the curl callbacks fill, the
// callbacks themselves (http_callbacks.cpp: the response and the body sent; http_setup.cpp: the
// proxy, the TLS context and the progress watch), and the failure texts (http_failure.cpp). Only
// client/http*.cpp include it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/http.h"
#include "client/redirect.h"
#include "utils/base/environment.h"
#include "utils/base/result.h"

namespace tarrow::client::transport {

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  bool Append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// Sets options one after another and keeps the first refusal, so that a refused option stops
// the request with its name and curl's reason instead of going unnoticed.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}

  template <typename T>
  void Set(CURLoption option, const char* name, T value) {
    if (rc_ != CURLE_OK) return;
    rc_ = curl_easy_setopt(handle_, option, value);
    if (rc_ != CURLE_OK) failed_ = name;
  }

  // Empty when every option was taken.
  std::string Failure() const {
    if (rc_ == CURLE_OK) return "";
    return "option " + failed_ + " refused: " + curl_easy_strerror(rc_);
  }

 private:
  CURL* handle_;
  CURLcode rc_ = CURLE_OK;
  std::string failed_;
};

#define TARROW_SET(opts, option, value) (opts).Set(option, #option, value)

// curl bounds connecting as a whole (TCP, proxy tunnel and TLS together) and has no bound of its
// own for the TLS handshake. OpenSSL tells when a handshake starts and ends; the progress calls
// that curl makes while it waits check the time in between. The same calls, made at least once a
// second however quiet the connection, end a request on which nothing has moved for too long.
struct HandshakeWatch {
  using Clock = std::chrono::steady_clock;
  const ProgressFn* report = nullptr;  // the caller's, told of every progress call
  std::chrono::milliseconds limit{0};
  std::optional<Clock::time_point> started;
  bool done = false;
  bool expired = false;
  // A private authority's file and folder (SSL_CERT_FILE, SSL_CERT_DIR), or nullptr.
  const char* caFile = nullptr;
  const char* caDir = nullptr;
  bool noAuthorities = false;  // neither the system's store nor a private one exists
  std::string caFailure;       // why none could be loaded
  // Silence: the last time a byte of a body or a header line moved, or a handshake ended.
  std::chrono::milliseconds idleLimit{0};
  Clock::time_point lastMove = Clock::now();
  uint64_t lastSent = 0;
  uint64_t lastReceived = 0;
  bool idle = false;
};

// What the callbacks gather during one hop.
struct HopState {
  HttpResponse response;
  bool headersDone = false;  // the final (non-1xx) header block has ended
  HandshakeWatch handshake;
  std::string optionFailure;  // a refused option: nothing was sent
  size_t claimed = 0;         // the final response's Content-Length, 0 when absent
  int socketErrno = 0;        // EMFILE or ENFILE when no socket could be opened
  std::string proxy;          // the proxy for the hop's scheme, "" for none
  size_t maxBody = 0;         // the caller's bound on the body as it arrives; 0: none
  bool bodyTooLarge = false;  // the body went past maxBody and was cut off
  size_t bodyCap = 0;         // the client's bound on every body (Limits::body)
  bool bodyOverCap = false;   // the body went past bodyCap, or claimed to, and was cut off
  bool proxyCertificateRefused = false;  // an HTTPS proxy's certificate failed verification
  bool badLength = false;                // the Content-Length was no byte count, or two disagreed
  bool badStatus = false;                // a status line without a code of three digits
  const std::function<void(size_t)>* charge = nullptr;  // HttpRequest::charge, when set
  std::exception_ptr chargeFailure;  // what charge threw; the transfer was cut off there
  const BodySink* sink = nullptr;    // the caller's, for a 200 answer's body; nullptr: kept here
  size_t handedOn = 0;               // bytes of the body given to the sink
  // How the kept connection died under a request sent once, in curl's words ("Recv failure:
  // Connection reset by peer"); empty when it closed without a word (an empty reply).
  std::string diedWith;
  int sends = 0;             // times the request was about to go out in this hop
  bool sinkRefused = false;  // the caller's sink refused a piece
  // A request that is not a GET goes out at most once: curl sends a request again by itself when
  // a kept connection turns out to have died before any answer, and that must not happen to one
  // the server may have acted on.
  bool sendOnce = false;
  bool resendRefused = false;  // a second sending was stopped
};

// Feeds a body made of pieces to curl. It moves back only while none of the body has gone to
// curl: a body is sent once (a redirect is a new hop with a reader of its own).
struct PartsReader {
  const std::vector<std::string_view>* parts = nullptr;
  size_t index = 0;        // the piece being sent
  size_t offset = 0;       // bytes of it already sent
  bool handedOut = false;  // some of the body went to curl: it is never sent from the start again
  bool rewindRefused = false;  // curl asked to send it from the start again, and was refused

  static size_t Total(const std::vector<std::string_view>& parts) {
    size_t n = 0;
    for (std::string_view p : parts) n += p.size();
    return n;
  }
};

// Feeds a BodySource to curl, keeping the first failure (http_source.cpp). A POST body is never
// sent twice: once any of it went to curl, a rewind is refused and the request fails instead.
struct SourceReader {
  BodySource* source = nullptr;
  bool failed = false;
  bool started = false;        // some of the body went to curl
  bool rewindRefused = false;  // curl asked to send it from the start again, and was refused
};

// One hop as it is sent: where it goes and what it carries, with the caller's request for the body
// and the progress callback, and what is left of the exchange's time.
struct HopCall {
  const HopTarget& target;
  const HttpRequest& request;
  bool offerGzip = false;
  long timeoutMs = 0;  // 0: no limit
};

// http_setup.cpp.

// The proxy for a URL of this scheme from env, "" for none; the hosts reached without one.
std::string proxyFor(std::string_view scheme, const utils::Environment& env);
std::string noProxyList(const utils::Environment& env);
// CURLOPT_SSL_CTX_FUNCTION: the private authorities added, the handshake watched (user: the
// HandshakeWatch).
CURLcode onSslContext(CURL* handle, void* sslContext, void* user);
// CURLOPT_XFERINFOFUNCTION (user: the HandshakeWatch): reports progress, and ends a cancelled, a
// silent or a too slow handshake's request.
int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
               curl_off_t ulnow);

// While one lives, the TLS callbacks of connections used on this thread report to this watch.
// A kept connection outlives the request that made it, so its TLS context holds no pointer to
// one request's state: OpenSSL calls back on the thread that drives the connection, during the
// request that uses it now.
class WatchOnThisThread {
 public:
  explicit WatchOnThisThread(HandshakeWatch* watch);
  ~WatchOnThisThread();
  WatchOnThisThread(const WatchOnThisThread&) = delete;
  WatchOnThisThread& operator=(const WatchOnThisThread&) = delete;

 private:
  HandshakeWatch* previous_;
};

// http_pool.cpp.

// The share handle that keeps connections, resolved names and TLS sessions for the requests made
// under this key (the origin, the proxy and the private authorities) for the rest of the run;
// made on first use; nullptr when curl cannot make one.
CURLSH* shareFor(const std::string& key);

// http_callbacks.cpp (user: the HopState, or for onRead and onSeek the PartsReader).

// CURLOPT_PREREQFUNCTION: counts the times the request is about to go out, and stops a second one
// of a request sent once.
int onPrereq(void* user, char* primaryIp, char* localIp, int primaryPort, int localPort);
// CURLOPT_DEBUGFUNCTION of a request sent once: keeps curl's word for a failed send or receipt,
// which curl does not report when it means to send the request again.
int onDebug(CURL* handle, curl_infotype type, char* data, size_t size, void* user);

size_t onHeader(char* data, size_t size, size_t count, void* user);
size_t onBody(char* data, size_t size, size_t count, void* user);
size_t onRead(char* buffer, size_t size, size_t count, void* user);
int onSeek(void* user, curl_off_t offset, int origin);
// http_source.cpp (user: the SourceReader).
size_t onSourceRead(char* buffer, size_t size, size_t count, void* user);
int onSourceSeek(void* user, curl_off_t offset, int origin);

curl_socket_t onOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* addr);
// Undoes the gzip coding offered, strictly (a cut or corrupt stream is a read failure) and
// within cap, the cap on every body, each decoded piece charged first (charge may be empty).
// Other codings reach the caller as sent.
void decodeOffered(HttpOutcome& outcome, size_t cap, const std::function<void(size_t)>& charge);

// http_failure.cpp.

// `Get "<url, password hidden>": <cause>`, as transport errors read.
std::string transportError(std::string_view method, std::string_view url, std::string_view cause);
// Fails, with the reason, when a hop cannot be sent at all.
Status checkSendable(const HopTarget& t);
// What a hop that ended without a complete header block, or with curl's failure, comes to.
HttpOutcome hopFailure(const HopTarget& t, CURLcode rc, const HopState& st, long proxyStatus,
                       const char* errbuf);

}  // namespace tarrow::client::transport
