#include "client/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "build_info.h"
#include "client/cancel.h"
#include "client/redirect.h"
#include "client/url.h"
#include "utils/decode.h"
#include "utils/sys.h"
#include "utils/text.h"

namespace tarrow::client {

std::optional<std::string> HttpResponse::GetHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (utils::EqualFoldASCII(h.name, name)) return h.value;
  }
  return std::nullopt;
}

namespace {

const std::string kUserAgent = std::string("tarrow/") + buildinfo::kVersion;
// A Content-Length is only a hint for reserving memory: room is made ahead for no more than the
// bytes already received or this much, whichever is more, so a claimed length costs nothing
// until the bytes back it up.
constexpr size_t kReserveAhead = size_t{1} << 20;
// Pieces of a large body are copied to the socket through a buffer of this size.
constexpr long kUploadBuffer = 512L << 10;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "GET" -> "Get", as transport errors name the method.
std::string methodWord(std::string_view method) {
  std::string w;
  for (size_t i = 0; i < method.size(); ++i) {
    const auto c = static_cast<unsigned char>(method[i]);
    w += static_cast<char>(i == 0 ? std::toupper(c) : utils::LowerASCII(static_cast<char>(c)));
  }
  return w;
}

std::string transportError(std::string_view method, std::string_view url, std::string_view cause) {
  std::string s = methodWord(method);
  s += ' ';
  s += utils::Quote(RedactURL(url));
  s += ": ";
  s += cause;
  return s;
}

bool hasHeader(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return utils::EqualFoldASCII(h.name, name); });
}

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

// The proxy for a URL of this scheme, as curl would pick it from the environment ("<scheme>_proxy",
// for https also its upper-case form, then all_proxy and ALL_PROXY; an empty value counts as
// unset), with one addition: the upper-case HTTP_PROXY, which curl leaves aside on purpose, is
// honoured for http like the others, except in a CGI environment (REQUEST_METHOD set), where it
// may come from a request's "Proxy:" header. Empty: no proxy.
std::string proxyFor(std::string_view scheme, const utils::Environment& env) {
  std::optional<std::string> chosen;
  if (scheme == "http") {
    chosen = env.GetNonEmpty("http_proxy");
    if (!chosen && !env.Get("REQUEST_METHOD")) chosen = env.GetNonEmpty("HTTP_PROXY");
  } else if (scheme == "https") {
    chosen = env.GetNonEmpty("https_proxy");
    if (!chosen) chosen = env.GetNonEmpty("HTTPS_PROXY");
  }
  if (!chosen) chosen = env.GetNonEmpty("all_proxy");
  if (!chosen) chosen = env.GetNonEmpty("ALL_PROXY");
  return chosen.value_or("");
}

// The hosts reached without a proxy, as curl reads them (no_proxy, else NO_PROXY); empty: none.
std::string noProxyList(const utils::Environment& env) {
  std::optional<std::string> list = env.GetNonEmpty("no_proxy");
  if (!list) list = env.GetNonEmpty("NO_PROXY");
  return list.value_or("");
}

// The progress function of the requests on this thread that bring none (see ScopedProgress).
thread_local const ProgressFn* gThreadProgress = nullptr;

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
  std::string caFailure;  // why one of them could not be loaded
  // Silence: the last time a byte of a body or a header line moved, or a handshake ended.
  std::chrono::milliseconds idleLimit{0};
  Clock::time_point lastMove = Clock::now();
  uint64_t lastSent = 0;
  uint64_t lastReceived = 0;
  bool idle = false;
};

void onTlsInfo(const SSL* ssl, int where, int) {
  auto* w = static_cast<HandshakeWatch*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (w == nullptr) return;
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && !w->started) {
    w->started = std::chrono::steady_clock::now();
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) {
    w->done = true;
    w->lastMove = HandshakeWatch::Clock::now();
  }
}

// curl has loaded the system's authorities into the context by now; a private file and folder are
// added to them, each on its own, so that naming both never leaves the system's out.
CURLcode onSslContext(CURL*, void* sslContext, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  auto* w = static_cast<HandshakeWatch*>(user);
  SSL_CTX_set_app_data(ctx, user);
  SSL_CTX_set_info_callback(ctx, onTlsInfo);
  if (w->caFile != nullptr && SSL_CTX_load_verify_locations(ctx, w->caFile, nullptr) != 1) {
    w->caFailure =
        "cannot load the certificate authorities of SSL_CERT_FILE " + utils::Quote(w->caFile);
    return CURLE_SSL_CACERT_BADFILE;
  }
  if (w->caDir != nullptr && SSL_CTX_load_verify_locations(ctx, nullptr, w->caDir) != 1) {
    w->caFailure =
        "cannot load the certificate authorities of SSL_CERT_DIR " + utils::Quote(w->caDir);
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// The flag of the innermost CancelOnThisThread on this thread; nullptr: none.
thread_local const std::atomic<bool>* gCancel = nullptr;

int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
               curl_off_t ulnow) {
  if (gCancel != nullptr && gCancel->load(std::memory_order_relaxed)) return 1;
  auto* w = static_cast<HandshakeWatch*>(user);
  const ProgressFn* report = w->report != nullptr && *w->report ? w->report : gThreadProgress;
  if (report != nullptr && *report) {
    (*report)({static_cast<uint64_t>(ulnow), static_cast<uint64_t>(ultotal),
               static_cast<uint64_t>(dlnow), static_cast<uint64_t>(dltotal)});
  }
  const auto now = HandshakeWatch::Clock::now();
  if (w->started && !w->done && now - *w->started > w->limit) {
    w->expired = true;
    return 1;
  }
  const auto sent = static_cast<uint64_t>(ulnow);
  const auto received = static_cast<uint64_t>(dlnow);
  if (sent != w->lastSent || received != w->lastReceived) {
    w->lastSent = sent;
    w->lastReceived = received;
    w->lastMove = now;
  } else if (w->idleLimit.count() > 0 && now - w->lastMove >= w->idleLimit) {
    w->idle = true;
    return 1;
  }
  return 0;
}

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
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<HopState*>(user);
  const size_t n = size * count;
  st->handshake.lastMove = HandshakeWatch::Clock::now();
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response starts (after a 1xx, or the first one): forget the previous block.
    st->response.headers.clear();
    st->headersDone = false;
    const size_t sp = line.find(' ');
    st->response.status =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line.empty()) {
    if (st->response.status >= 200) {
      st->headersDone = true;
      if (auto cl = st->response.GetHeader("Content-Length")) {
        const unsigned long long len = std::strtoull(cl->c_str(), nullptr, 10);
        st->claimed = static_cast<size_t>(std::min<unsigned long long>(len, SIZE_MAX));
      }
    }
  } else {
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      st->response.headers.push_back({std::string(line.substr(0, colon)),
                                      std::string(utils::TrimSpace(line.substr(colon + 1)))});
    }
  }
  return n;
}

// Feeds a body made of pieces to curl, and moves back to any offset when curl must send it
// again (a 307 or 308 hop, a reused connection that died).
struct PartsReader {
  const std::vector<std::string_view>* parts = nullptr;
  size_t index = 0;   // the piece being sent
  size_t offset = 0;  // bytes of it already sent

  static size_t Total(const std::vector<std::string_view>& parts) {
    size_t n = 0;
    for (std::string_view p : parts) n += p.size();
    return n;
  }
};

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<PartsReader*>(user);
  const size_t room = size * count;
  size_t filled = 0;
  while (filled < room && r->index < r->parts->size()) {
    const std::string_view part = (*r->parts)[r->index];
    const size_t n = std::min(room - filled, part.size() - r->offset);
    std::memcpy(buffer + filled, part.data() + r->offset, n);
    filled += n;
    r->offset += n;
    if (r->offset == part.size()) {
      ++r->index;
      r->offset = 0;
    }
  }
  return filled;
}

int onSeek(void* user, curl_off_t offset, int origin) {
  auto* r = static_cast<PartsReader*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  auto left = static_cast<size_t>(offset);
  r->index = 0;
  while (r->index < r->parts->size() && left >= (*r->parts)[r->index].size()) {
    left -= (*r->parts)[r->index].size();
    ++r->index;
  }
  if (r->index == r->parts->size() && left > 0) return CURL_SEEKFUNC_FAIL;
  r->offset = left;
  return CURL_SEEKFUNC_OK;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<HopState*>(user);
  std::string& body = st->response.body;
  const size_t n = size * count;
  if (st->maxBody > 0 && body.size() + n > st->maxBody) {
    st->bodyTooLarge = true;
    return 0;  // curl ends the transfer
  }
  if (body.size() + n > body.capacity() && st->claimed > body.size() + n) {
    // Grow towards the claimed length, at most doubling what has arrived.
    body.reserve(std::min(st->claimed, std::max(2 * body.size(), kReserveAhead)));
  }
  body.append(data, n);
  return n;
}

// Opens the connection's socket as curl would, noting when the descriptors have run out, which
// curl itself reports only as "Couldn't connect".
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* addr) {
  auto* st = static_cast<HopState*>(user);
  const int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) st->socketErrno = errno;
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// What most likely lies behind a TLS failure, for the user to act on; empty when nothing does.
std::string likelyCause(CURLcode rc, std::string_view text) {
  if (rc == CURLE_PEER_FAILED_VERIFICATION &&
      (text.find("issuer certificate") != std::string_view::npos ||
       text.find("self-signed") != std::string_view::npos ||
       text.find("self signed") != std::string_view::npos)) {
    return "the certificate authority that signed the server's certificate is not trusted here; "
           "if it is a private one, name its certificate file in SSL_CERT_FILE";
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

// curl's detailed message when it has one, without the elapsed time it sometimes carries
// ("Failed to connect to host port 1 after 3 ms: ..."), so the same failure reads the same. Where
// curl's word would mislead, what happened instead.
std::string describe(CURLcode rc, const char* errbuf, const HopState& st) {
  if (st.socketErrno != 0) return "cannot open a socket: " + utils::ErrnoText(st.socketErrno);
  // A header line beyond curl's limit (100 KB) is refused as "Out of memory".
  if (rc == CURLE_OUT_OF_MEMORY && st.response.status != 0 && !st.headersDone) {
    return "response header too large";
  }
  // curl quotes the URLs it cannot use (a malformed proxy among them) whole.
  std::string s = RedactURLsIn(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
  const size_t at = s.find(" after ");
  if (at != std::string::npos) {
    size_t i = at + 7;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i > at + 7 && s.compare(i, 3, " ms") == 0) s.erase(at, i + 3 - at);
  }
  if (const std::string cause = likelyCause(rc, s); !cause.empty()) s += " (" + cause + ")";
  return s;
}

// Undoes the gzip coding we offered, strictly (a cut or corrupt stream is a read failure) and
// within the same cap as any decoded body. Other codings reach the caller as sent.
void decodeOffered(HttpOutcome& outcome) {
  HttpResponse& r = outcome.response;
  const auto coding = r.GetHeader("Content-Encoding");
  if (!coding || !utils::EqualFoldASCII(*coding, "gzip") || r.body.empty()) return;
  auto plain = utils::Gunzip(r.body);
  if (!plain.ok()) {
    outcome.result = Error(plain.error().text(), ErrorKind::HttpRead);
    r.body.clear();
    return;
  }
  r.body = std::move(plain).value();
  std::erase_if(r.headers, [](const Header& h) {
    return utils::EqualFoldASCII(h.name, "Content-Encoding") ||
           utils::EqualFoldASCII(h.name, "Content-Length");
  });
}

// One hop as it is sent: where it goes and what it carries, with the caller's request for the body
// and the progress callback, and what is left of the exchange's time.
struct HopCall {
  const HopTarget& target;
  const HttpRequest& request;
  bool offerGzip = false;
  long timeoutMs = 0;  // 0: no limit
};

// The reason a hop cannot be sent at all; nullopt when it can.
std::optional<std::string> unsendable(const HopTarget& t) {
  const std::string scheme = SchemeOf(t.url);
  if (scheme != "http" && scheme != "https") {
    return "unsupported protocol scheme " + utils::Quote(scheme);
  }
  // "http:///x" or "http:/host/x": curl would make up a host, or take the path for one.
  if (HostOf(t.url).empty()) return "http: no Host in request URL";
  for (const auto& h : t.headers) {
    // A line break in a header value would smuggle in headers of its own.
    if (h.value.find_first_of("\r\n") != std::string::npos ||
        h.name.find_first_of("\r\n:") != std::string::npos) {
      return "net/http: invalid header field value for " + utils::Quote(h.name);
    }
  }
  return std::nullopt;
}

// What a hop that ended without a complete header block, or with curl's failure, comes to.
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
  } else if (st.bodyTooLarge) {
    cause = "response body larger than " + std::to_string(st.maxBody) + " bytes";
  } else if (proxyStatus >= 300) {
    cause = "proxy refused CONNECT with status " + std::to_string(proxyStatus);
  } else if (rc == CURLE_OK) {
    cause = "unexpected EOF";  // the connection closed inside the response's header block
  } else {
    cause = describe(rc, errbuf, st);
  }
  HttpOutcome outcome;
  if (st.headersDone && st.optionFailure.empty() && !st.handshake.expired && !st.handshake.idle) {
    outcome.result = Error(cause, ErrorKind::HttpRead);
    outcome.response.status = st.response.status;
  } else {
    outcome.result = Error(transportError(t.method, t.url, cause), ErrorKind::HttpSend);
  }
  return outcome;
}

}  // namespace

std::chrono::milliseconds IdleLimit(const utils::Environment& env) {
  const std::optional<std::string> value = env.GetNonEmpty("TARROW_IDLE_TIMEOUT");
  if (!value) return kDefaultIdleLimit;
  const char* text = value->c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long seconds = std::strtoull(text, &end, 10);
  // A whole positive number of seconds, of a size that a clock can hold; anything else is not a
  // limit the user could have meant.
  if (*end != '\0' || errno != 0 || seconds == 0 || text[0] == '-' || seconds > 100000000ULL) {
    return kDefaultIdleLimit;
  }
  return std::chrono::seconds(seconds);
}

ScopedProgress::ScopedProgress(ProgressFn fn) : fn_(std::move(fn)), previous_(gThreadProgress) {
  gThreadProgress = &fn_;
}

ScopedProgress::~ScopedProgress() { gThreadProgress = previous_; }

struct HttpClient::Impl {
  CURL* handle = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  Limits limits;
  // From the environment the client was made with.
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;
  std::optional<std::string> caFile;  // SSL_CERT_FILE
  std::optional<std::string> caDir;   // SSL_CERT_DIR

  Impl(const utils::Environment& env, Limits chosen)
      : limits(chosen),
        httpProxy(proxyFor("http", env)),
        httpsProxy(proxyFor("https", env)),
        noProxy(noProxyList(env)),
        caFile(env.GetNonEmpty("SSL_CERT_FILE")),
        caDir(env.GetNonEmpty("SSL_CERT_DIR")) {
    globalInit();
    handle = curl_easy_init();
  }
  ~Impl() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }

  // One request to one URL, redirects not followed. Fills st; returns curl's result.
  CURLcode Hop(const HopCall& call, HopState& st) {
    curl_easy_reset(handle);
    errbuf[0] = '\0';
    Options o(handle);
    setConnection(o, call, st);
    PartsReader reader{&call.request.bodyParts};
    setMethodAndBody(o, call, reader);
    SList list;
    if (!headerLines(call, list)) return CURLE_OUT_OF_MEMORY;
    TARROW_SET(o, CURLOPT_HTTPHEADER, list.list);
    st.optionFailure = o.Failure();
    if (!st.optionFailure.empty()) return CURLE_FAILED_INIT;
    return curl_easy_perform(handle);
  }

 private:
  // Everything but the method, the body and the headers: the place for limits on a hop.
  void setConnection(Options& o, const HopCall& call, HopState& st) {
    TARROW_SET(o, CURLOPT_ERRORBUFFER, errbuf);
    TARROW_SET(o, CURLOPT_URL, call.target.url.c_str());
    TARROW_SET(o, CURLOPT_PATH_AS_IS, 1L);  // send the path exactly as built
    TARROW_SET(o, CURLOPT_NOSIGNAL, 1L);
    TARROW_SET(o, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours (DecideNextHop)
    TARROW_SET(o, CURLOPT_PROTOCOLS_STR, "http,https");
    TARROW_SET(o, CURLOPT_USERAGENT, kUserAgent.c_str());
    TARROW_SET(o, CURLOPT_HEADERFUNCTION, onHeader);
    TARROW_SET(o, CURLOPT_HEADERDATA, &st);
    TARROW_SET(o, CURLOPT_WRITEFUNCTION, onBody);
    TARROW_SET(o, CURLOPT_WRITEDATA, &st);
    st.maxBody = call.request.maxBody;
    TARROW_SET(o, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    TARROW_SET(o, CURLOPT_OPENSOCKETDATA, &st);
    // Bodies arrive as sent; gzip, when we offered it, is undone by us, strictly and capped.
    TARROW_SET(o, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // A proxy's answer to CONNECT is not the server's: it must never pass for the response.
    TARROW_SET(o, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    TARROW_SET(o, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    TARROW_SET(o, CURLOPT_TCP_KEEPALIVE, 1L);
    TARROW_SET(o, CURLOPT_TCP_KEEPIDLE, 30L);
    TARROW_SET(o, CURLOPT_TCP_KEEPINTVL, 30L);
    if (call.timeoutMs > 0) TARROW_SET(o, CURLOPT_TIMEOUT_MS, call.timeoutMs);
    st.handshake.limit = limits.tlsHandshake;
    st.handshake.report = &call.request.progress;
    // A private authority, named the way TLS libraries on Linux let a user name it, is added to
    // the system's when the TLS context is set up (setting curl's CA options would replace them).
    st.handshake.caFile = caFile ? caFile->c_str() : nullptr;
    st.handshake.caDir = caDir ? caDir->c_str() : nullptr;
    st.handshake.idleLimit = limits.idle;
    st.handshake.lastMove = HandshakeWatch::Clock::now();
    TARROW_SET(o, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    TARROW_SET(o, CURLOPT_SSL_CTX_DATA, &st.handshake);
    TARROW_SET(o, CURLOPT_NOPROGRESS, 0L);
    TARROW_SET(o, CURLOPT_XFERINFOFUNCTION, onProgress);
    TARROW_SET(o, CURLOPT_XFERINFODATA, &st.handshake);
    // Set whether or not there is one, so that curl never reads the environment itself.
    const std::string scheme = SchemeOf(call.target.url);
    st.proxy = scheme == "https" ? httpsProxy : scheme == "http" ? httpProxy : "";
    TARROW_SET(o, CURLOPT_PROXY, st.proxy.c_str());
    TARROW_SET(o, CURLOPT_NOPROXY, noProxy.c_str());
  }

  static void setMethodAndBody(Options& o, const HopCall& call, PartsReader& reader) {
    const HopTarget& t = call.target;
    if (t.method == "GET") {
      TARROW_SET(o, CURLOPT_HTTPGET, 1L);
    } else {
      TARROW_SET(o, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    }
    const std::vector<std::string_view>& parts = call.request.bodyParts;
    if (t.withBody && !parts.empty()) {
      TARROW_SET(o, CURLOPT_POST, 1L);
      TARROW_SET(o, CURLOPT_READFUNCTION, onRead);
      TARROW_SET(o, CURLOPT_READDATA, &reader);
      TARROW_SET(o, CURLOPT_SEEKFUNCTION, onSeek);
      TARROW_SET(o, CURLOPT_SEEKDATA, &reader);
      TARROW_SET(o, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
      TARROW_SET(o, CURLOPT_POSTFIELDSIZE_LARGE,
                 static_cast<curl_off_t>(PartsReader::Total(parts)));
    } else if (t.withBody) {
      TARROW_SET(o, CURLOPT_POSTFIELDS, call.request.body.data());
      TARROW_SET(o, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.request.body.size()));
    }
  }

  // False when the list cannot be made (out of memory).
  static bool headerLines(const HopCall& call, SList& list) {
    const HopTarget& t = call.target;
    bool listed = true;
    for (const auto& h : t.headers) {
      // "Name;" is curl's way of sending a header with an empty value.
      listed = listed && list.Append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    if (call.offerGzip) listed = listed && list.Append("Accept-Encoding: gzip");
    if (t.withBody && !hasHeader(t.headers, "Content-Type")) {
      listed = listed && list.Append("Content-Type:");
    }
    return listed && list.Append("Expect:");
  }
};

CancelOnThisThread::CancelOnThisThread(const std::atomic<bool>* flag)
    : previous_(std::exchange(gCancel, flag)) {}
CancelOnThisThread::~CancelOnThisThread() { gCancel = previous_; }

HttpClient::HttpClient(const utils::Environment& env)
    : HttpClient(env, Limits{.idle = IdleLimit(env)}) {}
HttpClient::HttpClient(const utils::Environment& env, Limits limits)
    : impl_(std::make_unique<Impl>(env, limits)) {}
HttpClient::~HttpClient() = default;

HttpOutcome HttpClient::Do(const HttpRequest& request) {
  HttpOutcome outcome;
  if (auto err = URLParseError(request.url)) {
    outcome.result = Error(*err, ErrorKind::HttpCreate);
    return outcome;
  }

  HopTarget hop{request.method, request.url, request.headers,
                request.method == "POST" || !request.body.empty() || !request.bodyParts.empty()};
  const bool offerGzip = !hasHeader(hop.headers, "Accept-Encoding");
  const std::string firstOrigin = OriginOf(hop.url);
  const auto deadline = std::chrono::steady_clock::now() + request.timeLimit;

  for (int followed = 0;; ++followed) {
    std::optional<std::string> refused = unsendable(hop);
    if (!refused && impl_->handle == nullptr) refused = "cannot initialise the HTTP client";
    if (refused) {
      outcome.result = Error(transportError(hop.method, hop.url, *refused), ErrorKind::HttpSend);
      return outcome;
    }
    long timeoutMs = 0;
    if (request.timeLimit.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      timeoutMs = std::max<long>(1, static_cast<long>(left.count()));
    }
    HopState st;
    const CURLcode rc = impl_->Hop({hop, request, offerGzip, timeoutMs}, st);
    if (rc != CURLE_OK || !st.headersDone) {
      long proxyStatus = 0;
      curl_easy_getinfo(impl_->handle, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
      return hopFailure(hop, rc, st, proxyStatus, impl_->errbuf);
    }

    char* next = nullptr;
    curl_easy_getinfo(impl_->handle, CURLINFO_REDIRECT_URL, &next);
    std::optional<std::string> location;
    if (next != nullptr) {
      location = next;
    } else if (auto raw = st.response.GetHeader("Location")) {
      location = *raw;  // one curl could not resolve: named as sent
    }
    NextHop decision = DecideNextHop(hop, st.response.status, location, firstOrigin, followed);
    switch (decision.kind) {
      case NextHop::Kind::Answer:
        outcome.response = std::move(st.response);
        if (offerGzip) decodeOffered(outcome);
        return outcome;
      case NextHop::Kind::Fail:
        outcome.result = Error(transportError(hop.method, decision.causeURL, decision.cause),
                               ErrorKind::HttpSend);
        return outcome;
      case NextHop::Kind::Follow:
        hop = std::move(decision.next);
        break;
    }
  }
}

Triple Exchange(HttpClient& http, const HttpRequest& request, std::string_view createContext,
                std::string_view sendContext, std::string_view readContext) {
  HttpOutcome o = http.Do(request);
  Triple t;
  if (o.result.ok()) {
    t.body = std::move(o.response.body);
    t.status = o.response.status;
    return t;
  }
  const Error& e = o.result.error();
  switch (e.kind()) {
    case ErrorKind::HttpCreate:
      t.error = e.Wrap(createContext);
      break;
    case ErrorKind::HttpRead:
      t.error = e.Wrap(readContext);
      t.status = o.response.status;
      break;
    default:
      t.error = e.Wrap(sendContext);
      break;
  }
  return t;
}

}  // namespace tarrow::client
