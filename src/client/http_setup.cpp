// What a hop is set up with beyond curl's defaults: the proxy taken from the environment, the
// private certificate authorities added to the TLS context and the watch on the handshake, and the
// progress callback that reports to the caller, cancels, and ends a request gone silent; with them
// the idle limit, ScopedProgress and CancelOnThisThread, which that callback serves.
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "client/cancel.h"
#include "client/http.h"
#include "client/http_hop.h"
#include "utils/base/text.h"

namespace tarrow::client {
namespace transport {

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

namespace {

// The progress function of the requests on this thread that bring none (see ScopedProgress).
thread_local const ProgressFn* gThreadProgress = nullptr;

// The flag of the innermost CancelOnThisThread on this thread; nullptr: none.
thread_local const std::atomic<bool>* gCancel = nullptr;

// The watch of the request now driving a connection on this thread (see WatchOnThisThread).
thread_local HandshakeWatch* gWatch = nullptr;

void onTlsInfo(const SSL*, int where, int) {
  HandshakeWatch* w = gWatch;
  if (w == nullptr) return;
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && !w->started) {
    w->started = std::chrono::steady_clock::now();
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) {
    w->done = true;
    w->lastMove = HandshakeWatch::Clock::now();
  }
}

// Why the file or folder named cannot be loaded before OpenSSL opens it, or "": OpenSSL's
// blocking open of a FIFO would wait for a writer for ever, and a device is read without end.
std::string unloadable(const char* path, mode_t type) {
  struct stat st {};
  if (::stat(path, &st) != 0) return "";  // OpenSSL's own failure says it
  if ((st.st_mode & S_IFMT) == type) return "";
  return type == S_IFREG ? ": not a regular file" : ": not a folder";
}

}  // namespace

// curl has loaded the system's authorities into the context by now; a private file and folder are
// added to them, each on its own, so that naming both never leaves the system's out.
CURLcode onSslContext(CURL*, void* sslContext, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  auto* w = static_cast<HandshakeWatch*>(user);
  SSL_CTX_set_info_callback(ctx, onTlsInfo);
  if (w->noAuthorities) {
    // Every handshake would fail on the server's certificate; say why before any is tried.
    w->caFailure =
        "no certificate authorities found: this system keeps none where Linux distributions "
        "do (such as /etc/ssl/certs/ca-certificates.crt or /etc/pki/tls/certs/ca-bundle.crt); "
        "name a CA bundle file in SSL_CERT_FILE";
    return CURLE_SSL_CACERT_BADFILE;
  }
  if (w->caFile != nullptr) {
    const std::string why = unloadable(w->caFile, S_IFREG);
    if (!why.empty() || SSL_CTX_load_verify_locations(ctx, w->caFile, nullptr) != 1) {
      w->caFailure = "cannot load the certificate authorities of SSL_CERT_FILE " +
                     utils::Quote(w->caFile) + why;
      return CURLE_SSL_CACERT_BADFILE;
    }
  }
  if (w->caDir != nullptr) {
    const std::string why = unloadable(w->caDir, S_IFDIR);
    if (!why.empty() || SSL_CTX_load_verify_locations(ctx, nullptr, w->caDir) != 1) {
      w->caFailure =
          "cannot load the certificate authorities of SSL_CERT_DIR " + utils::Quote(w->caDir) + why;
      return CURLE_SSL_CACERT_BADFILE;
    }
  }
  return CURLE_OK;
}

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

WatchOnThisThread::WatchOnThisThread(HandshakeWatch* watch)
    : previous_(std::exchange(gWatch, watch)) {}
WatchOnThisThread::~WatchOnThisThread() { gWatch = previous_; }

}  // namespace transport

using transport::gCancel;
using transport::gThreadProgress;

ScopedProgress::ScopedProgress(ProgressFn fn) : fn_(std::move(fn)), previous_(gThreadProgress) {
  gThreadProgress = &fn_;
}

ScopedProgress::~ScopedProgress() { gThreadProgress = previous_; }

CancelOnThisThread::CancelOnThisThread(const std::atomic<bool>* flag)
    : previous_(std::exchange(gCancel, flag)) {}
CancelOnThisThread::~CancelOnThisThread() { gCancel = previous_; }

}  // namespace tarrow::client
