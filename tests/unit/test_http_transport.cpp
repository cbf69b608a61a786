// The HTTP layer against peers that misbehave, written on raw sockets: answers cut short, codings
// that must not be undone or are broken, proxies, handshakes that never end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "client/http.h"
#include "encode.h"
#include "unit/local_server.h"
#include "unit/loopback.h"

namespace tarrow::client {
namespace {

// Accepts connections on 127.0.0.1 one after another; each gets its request head read (up to the
// blank line) and then the canned answer, and is closed (or, thenSilent, held open until the
// client gives up).
class RawServer {
 public:
  explicit RawServer(std::string answer, bool thenSilent = false)
      : answer_(std::move(answer)), thenSilent_(thenSilent) {
    port_ = test::ListenOnLoopback(fd_);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_; }
  const std::string& lastHead() const { return head_; }  // read after the request ended

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      head_ = head;
      if (!answer_.empty()) (void)!::write(c, answer_.data(), answer_.size());
      if (!answer_.empty() && !thenSilent_) {
        ::shutdown(c, SHUT_WR);
      } else {
        // Silent: wait for the client to give up.
        while (::read(c, buf, sizeof buf) > 0) {
        }
      }
      ::close(c);
    }
  }

  std::string answer_;
  bool thenSilent_ = false;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::string head_;
  std::thread thread_;
};

std::string answer(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Sent with env as the client's environment; none by default, so that no proxy of the machine
// running the tests gets in the way.
HttpOutcome send(const std::string& method, const std::string& url,
                 std::vector<Header> headers = {},
                 const utils::Environment& env = utils::Environment()) {
  HttpClient c(env);
  return c.Do({method, url, std::move(headers), method == "POST" ? "{}" : ""});
}

TEST(HttpTransport, ResponseCutInsideItsHeadersIsAFailedExchange) {
  for (const char* cut : {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"}) {
    RawServer server(cut);
    for (const char* method : {"POST", "DELETE", "GET"}) {
      auto o = send(method, server.url("/x"));
      EXPECT_EQ(o.failure(), ErrorKind::HttpSend) << method << " " << cut;
      EXPECT_NE(o.result.error().text().find("\"" + server.url("/x") + "\": "), std::string::npos)
          << o.result.error().text();
    }
  }
}

// A failure after the final status line keeps that status, wherever the answer broke: the peer
// may have acted on the request (a deploy it took).
TEST(HttpTransport, StatusThatCameBeforeTheFailureIsKept) {
  const std::string created = "HTTP/1.1 201 Created\r\n";
  struct Case {
    std::string name, answer;
    bool thenSilent;
    int answered;
  } cases[] = {
      {"nothing", "", true, 0},
      {"cut after the status line", created, false, 201},
      {"cut inside the header block", created + "Content-Type: appl", false, 201},
      {"cut inside the body", created + "Content-Length: 10\r\n\r\n{\"a\"", false, 201},
      {"silent after the status line", created, true, 201},
      {"silent inside the body", created + "Content-Length: 10\r\n\r\n{\"a\"", true, 201},
      {"a body that does not decode",
       created + "Content-Encoding: gzip\r\nContent-Length: 5\r\n\r\nplain", false, 201},
      {"cut after an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", false, 0},
  };
  for (const auto& c : cases) {
    RawServer server(c.answer, c.thenSilent);
    HttpClient client(utils::Environment(), Limits{.idle = std::chrono::milliseconds(1000)});
    const HttpOutcome o = client.Do({"POST", server.url("/deploy"), {}, "{}"});
    EXPECT_FALSE(o.result.ok()) << c.name;
    EXPECT_EQ(o.answered, c.answered) << c.name << ": " << o.result.error().text();
    EXPECT_EQ(o.undecoded, c.name == "a body that does not decode") << c.name;
  }
}

TEST(HttpTransport, OfferedGzipIsDecodedStrictlyAndNothingElse) {
  const std::string gz = standin::GzipCompress(std::string(5000, 'a') + "end");
  struct Case {
    std::string name, headers, body;
    std::optional<ErrorKind> failure;
    std::string want;  // the body, or the error
  } cases[] = {
      {"whole", "Content-Encoding: gzip\r\n", gz, std::nullopt, std::string(5000, 'a') + "end"},
      {"upper-case coding", "Content-Encoding: GZIP\r\n", gz, std::nullopt,
       std::string(5000, 'a') + "end"},
      {"no trailer", "Content-Encoding: gzip\r\n", gz.substr(0, gz.size() - 8), ErrorKind::HttpRead,
       "unexpected EOF"},
      {"cut mid-stream", "Content-Encoding: gzip\r\n", gz.substr(0, gz.size() / 2),
       ErrorKind::HttpRead, "unexpected EOF"},
      {"not gzip at all", "Content-Encoding: gzip\r\n", "hello, plain text", ErrorKind::HttpRead,
       "gzip: invalid header"},
      {"br passed on", "Content-Encoding: br\r\n", "\x1b\x03\x00\xf8", std::nullopt,
       "\x1b\x03\x00\xf8"},
      {"deflate passed on", "Content-Encoding: deflate\r\n", "xyz", std::nullopt, "xyz"},
  };
  for (const auto& c : cases) {
    RawServer server(answer(c.headers, c.body));
    auto o = send("GET", server.url("/list"));
    EXPECT_EQ(o.failure(), c.failure) << c.name << ": " << o.result.error().text();
    EXPECT_EQ(!c.failure ? o.response.body : o.result.error().text(), c.want) << c.name;
    if (c.failure == ErrorKind::HttpRead) {
      EXPECT_EQ(o.response.status, 200) << c.name;
    }
    EXPECT_NE(server.lastHead().find("Accept-Encoding: gzip\r\n"), std::string::npos);
  }
}

// A body whose end the head leaves unknown is refused, not read to the connection's close: each
// answer below is cut after "[" and would otherwise pass for a whole one-byte body.
TEST(HttpTransport, ContentLengthThatCannotBeTrustedIsRefused) {
  struct Case {
    std::string lengths;  // the Content-Length header lines
    bool refused;
  } cases[] = {
      {"Content-Length: 18446744073709551615\r\n", true},  // past what a transfer counts
      {"Content-Length: 99999999999999999999999\r\n", true},
      {"Content-Length: 1\r\nContent-Length: 2\r\n", true},
      {"Content-Length: 1, 2\r\n", true},
      {"Content-Length: 1, 1\r\n", false},
      {"Content-Length: 1\r\ncontent-length: 1\r\n", false},
  };
  for (const auto& c : cases) {
    RawServer server("HTTP/1.1 200 OK\r\n" + c.lengths + "Connection: close\r\n\r\n[");
    const HttpOutcome o = send("GET", server.url("/list"));
    if (c.refused) {
      EXPECT_EQ(o.failure(), ErrorKind::HttpSend) << c.lengths;
      EXPECT_EQ(o.result.error().text(),
                "Get \"" + server.url("/list") + "\": invalid Content-Length in the response")
          << c.lengths;
    } else {
      EXPECT_EQ(o.failure(), std::nullopt) << c.lengths << o.result.error().text();
      EXPECT_EQ(o.response.body, "[") << c.lengths;
    }
  }
}

// A status line that holds no code of three digits ends the exchange with that reason, though
// curl would read on.
TEST(HttpTransport, StatusLineWithoutACodeIsRefused) {
  for (const char* line : {"HTTP/1.1 200OK", "HTTP/1.1  200 OK", "HTTP/1.1 200\tOK"}) {
    RawServer server(std::string(line) + "\r\nContent-Length: 2\r\n\r\n[]");
    const HttpOutcome o = send("GET", server.url("/list"));
    EXPECT_EQ(o.failure(), ErrorKind::HttpSend) << line;
    EXPECT_EQ(o.result.error().text(),
              "Get \"" + server.url("/list") + "\": malformed status line in the response")
        << line;
  }
}

// A bound on the body as it arrives, and on the gzip coding the transport undoes: a body within
// it is whole, one past it is cut off as a failure to read it, before it is all in memory.
TEST(HttpTransport, BodyBoundEndsALargerBody) {
  for (const bool gzip : {false, true}) {
    for (const size_t size : {size_t{1000}, size_t{1001}, size_t{1} << 20}) {
      SCOPED_TRACE(std::to_string(size) + (gzip ? " gzip" : ""));
      const std::string body(size, 'x');
      RawServer server(gzip ? answer("Content-Encoding: gzip\r\n", standin::GzipCompress(body))
                            : answer("", body));
      HttpRequest request{"GET", server.url("/list"), {}, ""};
      request.maxBody = 1000;
      HttpClient c{utils::Environment()};
      const HttpOutcome o = c.Do(request);
      if (size <= 1000) {
        EXPECT_EQ(o.failure(), std::nullopt) << o.result.error().text();
        EXPECT_EQ(o.response.body, body);
      } else {
        EXPECT_EQ(o.failure(), ErrorKind::HttpRead);
        EXPECT_EQ(o.result.error().text(), "decoded body exceeds 1000 bytes");
      }
    }
  }
}

// The client's cap holds every body as it arrives, whatever its coding, with or without a length,
// and a claimed length past it is refused at once.
TEST(HttpTransport, BodyCapHoldsEveryCoding) {
  const std::string within(1000, 'x'), over(1001, 'x');
  struct Case {
    const char* name;
    std::string answer;
    bool refused;
  } cases[] = {
      {"plain at the cap", answer("", within), false},
      {"plain past it", answer("", over), true},
      {"plain, far past it", answer("", std::string(size_t{4} << 20, 'x')), true},
      {"no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + over, true},
      {"a length that claims more", "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\nx", true},
      {"brotli, as sent", answer("Content-Encoding: br\r\n", over), true},
      {"gzip undone past it", answer("Content-Encoding: gzip\r\n", standin::GzipCompress(over)),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.answer);
    HttpClient client(utils::Environment(), Limits{.body = 1000});
    const HttpOutcome o = client.Do({"GET", server.url("/x"), {}, ""});
    if (!c.refused) {
      EXPECT_EQ(o.failure(), std::nullopt) << o.result.error().text();
      EXPECT_EQ(o.response.body, within);
      continue;
    }
    EXPECT_EQ(o.failure(), ErrorKind::HttpRead);
    EXPECT_EQ(o.result.error().text(), "decoded body exceeds 1000 bytes");
    EXPECT_EQ(o.response.status, 200);
  }
}

// Every byte of a body is charged before it is kept: as it arrives, and again as the offered gzip
// is undone. A charge that throws ends the exchange and leaves Do by the same exception; the
// client serves the next request.
TEST(HttpTransport, EveryPieceOfABodyIsChargedFirst) {
  const std::string body(300000, 'b');
  const std::string gz = standin::GzipCompress(body);
  struct Case {
    const char* name;
    std::string answer;
    size_t charged;
  } cases[] = {
      {"plain", answer("", body), body.size()},
      {"gzip undone", answer("Content-Encoding: gzip\r\n", gz), gz.size() + body.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.answer);
    HttpClient client{utils::Environment()};
    HttpRequest request{"GET", server.url("/x"), {}, ""};
    size_t charged = 0;
    request.charge = [&](size_t n) { charged += n; };
    const HttpOutcome o = client.Do(request);
    ASSERT_EQ(o.failure(), std::nullopt) << o.result.error().text();
    EXPECT_EQ(o.response.body, body);
    EXPECT_EQ(charged, c.charged);
  }
  RawServer server(answer("", body));
  HttpClient client{utils::Environment()};
  HttpRequest request{"GET", server.url("/x"), {}, ""};
  request.charge = [](size_t) { throw std::runtime_error("no room"); };
  EXPECT_THROW(client.Do(request), std::runtime_error);
  request.charge = {};
  EXPECT_EQ(client.Do(request).response.body, body);
}

TEST(HttpTransport, ProxyRefusingConnectIsASendFailure) {
  for (int status : {407, 403}) {
    RawServer proxy("HTTP/1.1 " + std::to_string(status) +
                    " No\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope");
    auto o = send("GET", "https://instance.invalid/x", {},
                  utils::Environment({"HTTPS_PROXY=" + proxy.url("")}));
    EXPECT_EQ(o.failure(), ErrorKind::HttpSend);
    EXPECT_EQ(o.result.error().text(),
              "Get \"https://instance.invalid/x\": proxy refused CONNECT with status " +
                  std::to_string(status));
    EXPECT_EQ(proxy.lastHead().rfind("CONNECT instance.invalid:443", 0), 0u) << proxy.lastHead();
  }
}

TEST(HttpTransport, UpperCaseHttpProxyHonouredOutsideCgi) {
  RawServer proxy(answer("", "from proxy"));
  const utils::Environment upper({"HTTP_PROXY=" + proxy.url("")});
  auto o = send("GET", "http://instance.invalid/x", {}, upper);
  ASSERT_EQ(o.failure(), std::nullopt) << o.result.error().text();
  EXPECT_EQ(o.response.body, "from proxy");
  EXPECT_EQ(proxy.lastHead().rfind("GET http://instance.invalid/x HTTP/1.1", 0), 0u);
  const utils::Environment cgi = upper.With("REQUEST_METHOD", "GET");
  EXPECT_EQ(send("GET", "http://instance.invalid/x", {}, cgi).failure(), ErrorKind::HttpSend);
  const utils::Environment excluded = upper.With("NO_PROXY", "instance.invalid");
  EXPECT_EQ(send("GET", "http://instance.invalid/x", {}, excluded).failure(), ErrorKind::HttpSend);
  EXPECT_EQ(proxy.connections(), 1);

  // A URL without a host never leaves the machine, not even to the proxy.
  for (const char* url : {"http:///api/x", "http:/evil.example/api/x"}) {
    auto none = send("POST", url, {{"apiKey", "k"}}, upper);
    EXPECT_EQ(none.failure(), ErrorKind::HttpSend);
    EXPECT_EQ(none.result.error().text(),
              "Post \"" + std::string(url) + "\": http: no Host in request URL");
  }
  EXPECT_EQ(proxy.connections(), 1);
}

TEST(HttpTransport, PasswordHiddenInTransportErrors) {
  auto o = send("GET", "http://user:s3cret@127.0.0.1:1/x");
  EXPECT_EQ(o.failure(), ErrorKind::HttpSend);
  EXPECT_EQ(o.result.error().text(),
            "Get \"http://user:***@127.0.0.1:1/x\": Failed to connect to 127.0.0.1 port 1: "
            "Couldn't connect to server");
}

TEST(HttpTransport, TlsHandshakeThatNeverEndsTimesOut) {
  RawServer silent("");
  HttpClient c(utils::Environment(),
               Limits{std::chrono::milliseconds(30000), std::chrono::milliseconds(300)});
  const std::string url = "https" + silent.url("/x").substr(4);
  const auto start = std::chrono::steady_clock::now();
  auto o = c.Do({"GET", url, {}, {}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(o.failure(), ErrorKind::HttpSend);
  EXPECT_EQ(o.result.error().text(), "Get \"" + url + "\": net/http: TLS handshake timeout");
}

// Silence ends a request; a slow transfer that keeps moving is never cut, however long it takes
// as a whole.
TEST(HttpTransport, IdleLimitEndsSilenceOnly) {
  test::LocalServer local;
  local.server().Get("/silent", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    res.set_content("late", "text/plain");
  });
  local.server().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 15) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return sink.write("x", 1);
    });
  });
  local.Start();
  const Limits limits{std::chrono::milliseconds(30000), std::chrono::milliseconds(10000),
                      std::chrono::milliseconds(2000)};

  HttpClient c(utils::Environment(), limits);
  auto start = std::chrono::steady_clock::now();
  const auto silent = c.Do({"GET", local.url("/silent"), {}, {}});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5500));
  EXPECT_EQ(silent.failure(), ErrorKind::HttpSend);
  EXPECT_EQ(silent.result.error().text(),
            "Get \"" + local.url("/silent") +
                "\": no byte sent or received for 2 s: 127.0.0.1 stopped answering "
                "(TARROW_IDLE_TIMEOUT sets the limit, in seconds)");

  HttpClient again(utils::Environment(), limits);
  start = std::chrono::steady_clock::now();
  // Without gzip on offer: the server would hold the compressed stream back until its end.
  const auto trickle =
      again.Do({"GET", local.url("/trickle"), {{"Accept-Encoding", "identity"}}, {}});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_EQ(trickle.failure(), std::nullopt) << trickle.result.error().text();
  EXPECT_EQ(trickle.response.body, std::string(15, 'x'));
}

TEST(HttpTransport, IdleLimitFromTheEnvironment) {
  const struct {
    const char* value;  // nullptr: unset
    long long seconds;
  } cases[] = {{nullptr, 300}, {"5", 5},    {"0", 300},  {"-3", 300},      {"2s", 300},
               {"", 300},      {" 3", 300}, {"+3", 300}, {"86400", 86400}, {"007", 7}};
  for (const auto& c : cases) {
    const utils::Environment env = c.value == nullptr
                                       ? utils::Environment()
                                       : utils::Environment().With("TARROW_IDLE_TIMEOUT", c.value);
    EXPECT_EQ(IdleLimit(env), std::chrono::seconds(c.seconds)) << (c.value ? c.value : "(unset)");
  }
}

// The proxy a request goes through, picked from the client's environment as curl would pick it
// from the process's: the scheme's own variable first (for https also in capitals), then
// all_proxy and ALL_PROXY; an empty value counts as unset.
TEST(HttpTransport, ProxyChosenFromTheClientsEnvironment) {
  RawServer proxy(answer("", "from proxy"));
  const std::string p = proxy.url("");
  const struct {
    const char* url;
    std::vector<std::string> env;
    bool proxied;
  } cases[] = {
      {"http://instance.invalid/x", {"http_proxy=" + p}, true},
      {"http://instance.invalid/x", {"all_proxy=" + p}, true},
      {"http://instance.invalid/x", {"http_proxy=", "ALL_PROXY=" + p}, true},
      {"http://instance.invalid/x", {"https_proxy=" + p}, false},
      {"http://instance.invalid/x", {"http_proxy=" + p, "no_proxy=*"}, false},
      {"http://instance.invalid/x", {"http_proxy=" + p, "no_proxy=", "NO_PROXY=*"}, false},
      {"https://instance.invalid/x", {"http_proxy=" + p, "HTTP_PROXY=" + p}, false},
      {"https://instance.invalid/x", {"HTTPS_PROXY=" + p}, true},
      {"https://instance.invalid/x", {"ALL_PROXY=" + p}, true},
  };
  int connections = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.env.front());
    const HttpOutcome o = send("GET", c.url, {}, utils::Environment(c.env));
    // Only the proxy can answer: instance.invalid is never reached, and TLS through a proxy that
    // answers in plain text fails.
    const bool answered = c.proxied && std::string_view(c.url).starts_with("http:");
    EXPECT_EQ(o.failure(), answered ? std::optional<ErrorKind>() : ErrorKind::HttpSend)
        << o.result.error().text();
    if (c.proxied) ++connections;
    EXPECT_EQ(proxy.connections(), connections);
  }
}

// A proxy that cannot be reached is named as the proxy (its password hidden): curl's message
// names only a host and a port, which the user would take for the instance's. Where the host is
// reached directly (no_proxy), or the instance is the one that fails, nothing is added.
TEST(HttpTransport, AnUnreachableProxyIsNamedAsTheProxy) {
  const std::string note = "which the environment names for this URL)";
  const struct {
    std::vector<std::string> env;
    std::string shown;  // "" : no note
  } cases[] = {
      {{"http_proxy=http://user:s3cr3t@127.0.0.1:1"}, "(the proxy \"http://user:***@127.0.0.1:1\""},
      {{"http_proxy=user:s3cr3t@127.0.0.1:1"}, "(the proxy \"user:***@127.0.0.1:1\""},
      {{"http_proxy=http://127.0.0.1:s3cr3t@127.0.0.1:1"},
       "(the proxy \"http://127.0.0.1:***@127.0.0.1:1\""},
      {{"http_proxy=http://127.0.0.1:1", "no_proxy=127.0.0.1"}, ""},
      {{"https_proxy=http://127.0.0.1:1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.front());
    const HttpOutcome o = send("GET", "http://127.0.0.1:2/x", {}, utils::Environment(c.env));
    ASSERT_EQ(o.failure(), ErrorKind::HttpSend);
    const std::string& text = o.result.error().text();
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    if (c.shown.empty()) {
      EXPECT_EQ(text.find(note), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(c.shown + ", " + note), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace tarrow::client
