// The one place that talks to libcurl. Every client owns an HttpClient made fresh with it and sends
// one request through it. Behaviour, whatever the client:
//  - connections are kept for the rest of the run and used again by later requests to the same
//    origin (scheme, host, port) through the same proxy, with the names resolved and the TLS
//    sessions (a new connection resumes one); HTTP/2 where the server offers it over TLS.
//    TARROW_NO_REUSE=1 gives every request a connection of its own. When a kept connection turns
//    out to have died before any answer, a GET is sent again on a new one; any other method is
//    sent at most once and fails as it would on a connection of its own;
//  - TLS with the system's trusted certificate authorities, to which those named by SSL_CERT_FILE
//    and SSL_CERT_DIR (either or both) are added; proxies from the standard environment variables
//    (http_proxy, HTTP_PROXY unless REQUEST_METHOD is set, HTTPS_PROXY, NO_PROXY, ...); a proxy
//    refusing CONNECT is a send failure. Every variable is read from the environment the client
//    is made with (the process's snapshot), never from the live one;
//  - 30 s to connect, 10 s for a TLS handshake, TCP keep-alive; no limit on a whole transfer, but
//    one on silence: no byte moved either way for IdleLimit() ends the request;
//  - the URL is checked before anything is sent (it must parse and name a host); a password in it
//    is shown as "***" in every error;
//  - a GET follows redirects, at most 10; credentials (the apiKey and Authorization headers) only
//    go to the origin the caller named: after a redirect to another scheme, host or port they are
//    dropped. Any other method follows none: a 3xx answer to it is a send failure naming the
//    status and the Location (see client/redirect.h);
//  - a response cut inside its header block is a send failure;
//  - a request that names no Accept-Encoding of its own offers gzip and gets a gzip body decoded
//    (strictly, within the decoding cap; other codings as sent); one that names its own gets the
//    body exactly as the server sent it;
//  - no "Expect: 100-continue"; a body is sent with a Content-Length, never chunked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/base/environment.h"
#include "utils/base/result.h"
#include "utils/decode/decode.h"

namespace tarrow::client {

struct Header {
  std::string name;
  std::string value;
};

// How far one exchange has got. A total is 0 while unknown (no Content-Length yet, or none).
struct TransferProgress {
  uint64_t sent = 0;
  uint64_t sendTotal = 0;
  uint64_t received = 0;
  uint64_t receiveTotal = 0;
};

using ProgressFn = std::function<void(const TransferProgress&)>;

// A body made as it is sent, of a length known before: read piece by piece into the transport's
// own upload buffer, so that nothing of the body's size is ever held.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The exact number of bytes Read gives from the start; it goes out as the Content-Length.
  virtual uint64_t Size() const = 0;
  // Up to room bytes, from where the last read ended, into buffer; 0 only once Size() bytes are
  // out. An error ends the request at once, before its body is complete; the source keeps it for
  // its owner to tell.
  virtual Result<size_t> Read(char* buffer, size_t room) = 0;
  // Reads start again offset bytes from the start (a resend); false when they cannot.
  virtual bool Seek(uint64_t offset) = 0;
};

struct HttpResponse;
using BodySink = std::function<bool(const HttpResponse& head, std::string_view piece)>;

struct HttpRequest {
  std::string method;  // "GET", "POST", "DELETE"
  std::string url;
  std::vector<Header> headers;
  // Not owned: the caller keeps the bytes alive until Do() returns, so a large body is never
  // copied on its way out.
  std::string_view body;
  // When not empty, the body is these pieces one after the other instead, sent from where they
  // lie without being joined first (a large upload made of buffers the caller already holds).
  // Not owned either; the length is their sum and goes out as the Content-Length.
  std::vector<std::string_view> bodyParts{};
  // When set, the body is read from this instead, as it is sent. Not owned.
  BodySource* source = nullptr;
  // Called now and then while bytes move (each redirect hop counts afresh); empty: nobody asks.
  ProgressFn progress{};
  // Zero: no limit, as for every command. Otherwise the whole exchange, redirects included,
  // gives up once this much time has passed (a completion request must not freeze the shell).
  std::chrono::milliseconds timeLimit{0};
  // Zero: only the client's own cap (Limits::body). Otherwise a response body, as it arrives,
  // that grows past this many bytes ends the exchange as a failure to read it, and so does the
  // gzip coding the transport offered once undone past as many ("decoded body exceeds 8 MiB"):
  // a completion answer must not fill the memory within its time limit, nor a list.
  size_t maxBody = 0;
  // When set, told of every piece of a response body before it is kept: the bytes as they
  // arrive, and the gzip coding the transport offered as it is undone (a memory budget counts
  // them). It may wait (the time it waits is not silence) and may throw: the exchange then ends
  // and Do leaves by the same exception.
  std::function<void(size_t bytes)> charge{};
  // When set, the body of a 200 answer is handed here piece by piece as it arrives, with the
  // answer's status and headers, instead of being kept in HttpResponse::body (other answers keep
  // theirs there). False ends the exchange as a failure to read the body; the caller knows why.
  // The transport then offers no coding of its own.
  BodySink bodySink{};
};

struct HttpResponse {
  int status = 0;
  std::vector<Header> headers;  // of the final response, in the order received
  std::string body;

  // The first value of a header, compared case-insensitively by name; nullopt when absent.
  std::optional<std::string> GetHeader(std::string_view name) const;
};

struct HttpOutcome {
  // What went wrong, if anything, of a kind that lets each client put its own context in front:
  // ErrorKind::HttpCreate with the parser's reason; HttpSend with Go-style text naming the method
  // and the URL (`Get "http://host/x": Failed to connect to host port 80: Connection refused`);
  // HttpRead with the bare cause.
  Status result;
  HttpResponse response;  // status is set on success and for HttpRead
  // A failure's: the final status line that had arrived before it (the header block or the body
  // cut, silence after the status line, a body that does not decode), whatever the failure's
  // kind; 0 when none had.
  int answered = 0;
  bool undecoded = false;  // the body came whole, but its gzip coding could not be undone

  // The kind of the failure; nullopt when the exchange succeeded.
  std::optional<ErrorKind> failure() const {
    if (result.ok()) return std::nullopt;
    return result.error().kind();
  }
};

// How long a request may go without a byte moving in either direction before it fails:
// TARROW_IDLE_TIMEOUT, read as for every other wait on silence.
using utils::IdleLimit;
using utils::kDefaultIdleLimit;

// Bounds on setting up a connection, on silence and on a body; a transfer that makes progress
// has no time limit.
struct Limits {
  std::chrono::milliseconds connect{30000};            // TCP, proxy tunnel and TLS together
  std::chrono::milliseconds tlsHandshake{10000};       // from the TLS handshake's start to its end
  std::chrono::milliseconds idle = kDefaultIdleLimit;  // no byte sent or received for this long
  // The most bytes any response body may bring, whatever its coding: the cap a decoded body is
  // held to, so that a plain body is held to it too. A body past it, or one whose Content-Length
  // claims more, ends the exchange as it arrives, as a failure to read it ("decoded body exceeds
  // 2 GiB").
  size_t body = utils::kMaxDecodedSize;
};

// While one lives, the requests made on its thread that bring no progress function of their own
// report to this one (a command on a terminal shows how long it has waited for an answer).
// Requests on other threads are not affected.
class ScopedProgress {
 public:
  explicit ScopedProgress(ProgressFn fn);
  ~ScopedProgress();
  ScopedProgress(const ScopedProgress&) = delete;
  ScopedProgress& operator=(const ScopedProgress&) = delete;

 private:
  ProgressFn fn_;
  const ProgressFn* previous_;
};

// What one exchange came to, for a log of the requests (TARROW_DEBUG): no header, so no key.
struct RequestRecord {
  std::string_view method;
  std::string_view url;   // as the caller gave it, password included: hide it before showing it
  int status = 0;         // 0 when no answer came
  uint64_t sent = 0;      // bytes of the request body
  uint64_t received = 0;  // bytes of the response body as handed over
  std::chrono::milliseconds elapsed{0};
  const Status* result = nullptr;  // the outcome, failure text and all
};

using RequestObserver = std::function<void(const RequestRecord&)>;

// Tells observer of every exchange from now on, on the thread that made it (so it must take
// calls from several threads at once). Set once, before any request or thread; empty: none.
void ObserveRequests(RequestObserver observer);

class HttpClient {
 public:
  // The proxies, the private certificate authorities and the idle limit come from env.
  explicit HttpClient(const utils::Environment& env);
  // The same with these limits, the idle one included, whatever env says of it.
  HttpClient(const utils::Environment& env, Limits limits);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpOutcome Do(const HttpRequest& request);

 private:
  HttpOutcome send(const HttpRequest& request);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The response triple that client operations return: the body (bytes unchanged), the status code
// and the outcome. When the outcome is a failure the body is empty; status is the one received
// for a read failure, else 0.
struct Triple {
  std::string body;
  int status = 0;
  Status result;
  int answered = 0;        // a failure's: the final status that had arrived (HttpOutcome::answered)
  bool undecoded = false;  // HttpOutcome::undecoded
};

// Runs one request and turns the outcome into a Triple, wrapping failures with the caller's three
// contexts ("failed to create list request", "list request failed", "failed to read response").
Triple Exchange(HttpClient& http, const HttpRequest& request, std::string_view createContext,
                std::string_view sendContext, std::string_view readContext);

}  // namespace tarrow::client
