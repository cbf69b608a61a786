// The transport itself: the curl easy handle and the options each hop is set up with (the
// connection's limits, the method and body, the header lines) and the loop over the hops of one
// exchange, redirects decided by client/redirect.h; and Exchange, which words an outcome for a
// client. The callbacks and the failure texts are in http_setup.cpp, http_callbacks.cpp and
// http_failure.cpp.
#include "client/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "build_info.h"
#include "client/ca_store.h"
#include "client/http_hop.h"
#include "client/redirect.h"
#include "client/url.h"
#include "utils/base/text.h"

namespace tarrow::client {

using namespace transport;  // the hop's own pieces, shared with the other http_*.cpp

std::optional<std::string> HttpResponse::GetHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (utils::EqualFoldASCII(h.name, name)) return h.value;
  }
  return std::nullopt;
}

namespace {

const std::string kUserAgent = std::string("tarrow/") + buildinfo::kVersion;
// Pieces of a large body are copied to the socket through a buffer of this size.
constexpr long kUploadBuffer = 512L << 10;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

RequestObserver& observer() {
  static RequestObserver fn;
  return fn;
}

bool hasHeader(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return utils::EqualFoldASCII(h.name, name); });
}

}  // namespace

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
  bool reuse = true;                  // false: TARROW_NO_REUSE=1, every hop on a new connection

  Impl(const utils::Environment& env, Limits chosen)
      : limits(chosen),
        httpProxy(proxyFor("http", env)),
        httpsProxy(proxyFor("https", env)),
        noProxy(noProxyList(env)),
        caFile(env.GetNonEmpty("SSL_CERT_FILE")),
        caDir(env.GetNonEmpty("SSL_CERT_DIR")),
        reuse(env.Get("TARROW_NO_REUSE") != std::optional<std::string>("1")) {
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
    SourceReader sourceReader{call.request.source};
    setMethodAndBody(o, call, reader, sourceReader);
    SList list;
    if (!headerLines(call, list)) return CURLE_OUT_OF_MEMORY;
    TARROW_SET(o, CURLOPT_HTTPHEADER, list.list);
    st.optionFailure = o.Failure();
    if (!st.optionFailure.empty()) return CURLE_FAILED_INIT;
    WatchOnThisThread watch(&st.handshake);
    const CURLcode rc = curl_easy_perform(handle);
    if (reader.rewindRefused || sourceReader.rewindRefused) st.resendRefused = true;
    return rc;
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
    st.bodyCap = limits.body;
    if (call.request.charge) st.charge = &call.request.charge;
    if (call.request.bodySink) st.sink = &call.request.bodySink;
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
    // The system's authorities, wherever this distribution keeps them (a static build knows no
    // default of its own), for the server and for an HTTPS proxy alike.
    const CAStore& store = SystemCAStore();
    const char* storeFile = store.file.empty() ? nullptr : store.file.c_str();
    const char* storeDir = store.dir.empty() ? nullptr : store.dir.c_str();
    TARROW_SET(o, CURLOPT_CAINFO, storeFile);
    TARROW_SET(o, CURLOPT_CAPATH, storeDir);
    TARROW_SET(o, CURLOPT_PROXY_CAINFO, storeFile);
    TARROW_SET(o, CURLOPT_PROXY_CAPATH, storeDir);
    // A private authority, named the way TLS libraries on Linux let a user name it, is added to
    // the system's when the TLS context is set up (setting curl's CA options would replace them).
    st.handshake.caFile = caFile ? caFile->c_str() : nullptr;
    st.handshake.caDir = caDir ? caDir->c_str() : nullptr;
    st.handshake.noAuthorities = store.empty() && !caFile && !caDir;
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
    setReuse(o, call, st);
  }

  // Connections kept between the requests of a run, one pool per origin; HTTP/2 where the server
  // offers it over TLS. A request that is not a GET is sent at most once, even when the kept
  // connection it went out on turns out to have died.
  void setReuse(Options& o, const HopCall& call, HopState& st) {
    static const bool kHttp2 =
        (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2) != 0;
    if (kHttp2) TARROW_SET(o, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    st.sendOnce = call.target.method != "GET";
    TARROW_SET(o, CURLOPT_PREREQFUNCTION, onPrereq);
    TARROW_SET(o, CURLOPT_PREREQDATA, &st);
    if (st.sendOnce && reuse) {
      // curl names the failure of a kept connection only in its running commentary.
      TARROW_SET(o, CURLOPT_DEBUGFUNCTION, onDebug);
      TARROW_SET(o, CURLOPT_DEBUGDATA, &st);
      TARROW_SET(o, CURLOPT_VERBOSE, 1L);
    }
    // The pool a hop's connection comes from; one the previous hop used is left.
    CURLSH* share = nullptr;
    if (reuse) {
      share = shareFor(OriginOf(call.target.url) + "\n" + st.proxy + "\n" + caFile.value_or("") +
                       "\n" + caDir.value_or(""));
    }
    TARROW_SET(o, CURLOPT_SHARE, share);
    // Enough for the bodies fetched ahead and the deploy beside them.
    TARROW_SET(o, CURLOPT_MAXCONNECTS, 16L);
    TARROW_SET(o, CURLOPT_FORBID_REUSE, reuse ? 0L : 1L);
    TARROW_SET(o, CURLOPT_FRESH_CONNECT, reuse ? 0L : 1L);
  }

  // A body curl reads as it sends, from reader, of size bytes (its Content-Length).
  template <typename Reader>
  static void setStreamedBody(Options& o, curl_read_callback read, curl_seek_callback seek,
                              Reader* reader, uint64_t size) {
    TARROW_SET(o, CURLOPT_POST, 1L);
    TARROW_SET(o, CURLOPT_READFUNCTION, read);
    TARROW_SET(o, CURLOPT_READDATA, reader);
    TARROW_SET(o, CURLOPT_SEEKFUNCTION, seek);
    TARROW_SET(o, CURLOPT_SEEKDATA, reader);
    TARROW_SET(o, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    TARROW_SET(o, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  }

  static void setMethodAndBody(Options& o, const HopCall& call, PartsReader& reader,
                               SourceReader& sourceReader) {
    const HopTarget& t = call.target;
    if (t.method == "GET") {
      TARROW_SET(o, CURLOPT_HTTPGET, 1L);
    } else {
      TARROW_SET(o, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    }
    const std::vector<std::string_view>& parts = call.request.bodyParts;
    if (t.withBody && sourceReader.source != nullptr) {
      setStreamedBody(o, onSourceRead, onSourceSeek, &sourceReader, sourceReader.source->Size());
    } else if (t.withBody && !parts.empty()) {
      setStreamedBody(o, onRead, onSeek, &reader, PartsReader::Total(parts));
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

HttpClient::HttpClient(const utils::Environment& env)
    : HttpClient(env, Limits{.idle = IdleLimit(env)}) {}
HttpClient::HttpClient(const utils::Environment& env, Limits limits)
    : impl_(std::make_unique<Impl>(env, limits)) {}
HttpClient::~HttpClient() = default;

void ObserveRequests(RequestObserver fn) { observer() = std::move(fn); }

HttpOutcome HttpClient::Do(const HttpRequest& request) {
  const RequestObserver& tell = observer();
  if (!tell) return send(request);
  const auto start = std::chrono::steady_clock::now();
  HttpOutcome outcome = send(request);
  RequestRecord record{
      .method = request.method,
      .url = request.url,
      // A failure after the status line still names the status that came.
      .status = outcome.response.status != 0 ? outcome.response.status : outcome.answered,
      .sent = request.source != nullptr   ? request.source->Size()
              : request.bodyParts.empty() ? request.body.size()
                                          : transport::PartsReader::Total(request.bodyParts),
      .received = outcome.response.body.size(),
      .elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start),
      .result = &outcome.result,
  };
  tell(record);
  return outcome;
}

HttpOutcome HttpClient::send(const HttpRequest& request) {
  HttpOutcome outcome;
  if (Status parsed = CheckURLParses(request.url); !parsed.ok()) {
    outcome.result = Error(parsed.error().text(), ErrorKind::HttpCreate);
    return outcome;
  }

  HopTarget hop{request.method, request.url, request.headers,
                request.method == "POST" || !request.body.empty() || !request.bodyParts.empty() ||
                    request.source != nullptr};
  const bool offerGzip = !hasHeader(hop.headers, "Accept-Encoding") && !request.bodySink;
  const std::string firstOrigin = OriginOf(hop.url);
  const auto deadline = std::chrono::steady_clock::now() + request.timeLimit;

  for (int followed = 0;; ++followed) {
    Status sendable = checkSendable(hop);
    if (sendable.ok() && impl_->handle == nullptr) {
      sendable = Error("cannot initialise the HTTP client");
    }
    if (!sendable.ok()) {
      outcome.result =
          Error(transportError(hop.method, hop.url, sendable.error().text()), ErrorKind::HttpSend);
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
    if (st.chargeFailure) std::rethrow_exception(st.chargeFailure);
    if (rc != CURLE_OK || !st.headersDone) {
      long proxyStatus = 0;
      curl_easy_getinfo(impl_->handle, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
      long proxyVerify = 0;
      curl_easy_getinfo(impl_->handle, CURLINFO_PROXY_SSL_VERIFYRESULT, &proxyVerify);
      st.proxyCertificateRefused = proxyVerify != 0;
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
        if (offerGzip) {
          const size_t cap = impl_->limits.body;
          decodeOffered(outcome, request.maxBody > 0 ? std::min(request.maxBody, cap) : cap,
                        request.charge);
        }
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
  t.answered = o.answered;
  t.undecoded = o.undecoded;
  switch (e.kind()) {
    case ErrorKind::HttpCreate:
      t.result = e.Wrap(createContext);
      break;
    case ErrorKind::HttpRead:
      t.result = e.Wrap(readContext);
      t.status = o.response.status;
      break;
    default:
      t.result = e.Wrap(sendContext);
      break;
  }
  return t;
}

}  // namespace tarrow::client
