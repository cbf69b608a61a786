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
#include <string>
#include <thread>

#include "client/http.h"
#include "encode.h"
#include "unit/local_server.h"

namespace tarrow::client {
namespace {

// Accepts connections on 127.0.0.1 one after another; each gets its request head read (up to the
// blank line) and then the canned answer, and is closed.
class RawServer {
 public:
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(addr.sin_port);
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
      if (!answer_.empty()) {
        (void)!::write(c, answer_.data(), answer_.size());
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
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::string head_;
  std::thread thread_;
};

// Sets (or, with nullopt, removes) environment variables for one test and puts them back after.
class EnvGuard {
 public:
  EnvGuard(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// No proxy from the machine running the tests may get in the way.
EnvGuard noProxies() {
  return EnvGuard{{"http_proxy", std::nullopt},    {"HTTP_PROXY", std::nullopt},
                  {"https_proxy", std::nullopt},   {"HTTPS_PROXY", std::nullopt},
                  {"all_proxy", std::nullopt},     {"ALL_PROXY", std::nullopt},
                  {"no_proxy", std::nullopt},      {"NO_PROXY", std::nullopt},
                  {"REQUEST_METHOD", std::nullopt}};
}

std::string answer(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

HttpOutcome send(const std::string& method, const std::string& url,
                 std::vector<Header> headers = {}) {
  HttpClient c;
  return c.Do({method, url, std::move(headers), method == "POST" ? "{}" : ""});
}

TEST(HttpTransport, ResponseCutInsideItsHeadersIsAFailedExchange) {
  auto env = noProxies();
  for (const char* cut : {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"}) {
    RawServer server(cut);
    for (const char* method : {"POST", "DELETE", "GET"}) {
      auto o = send(method, server.url("/x"));
      EXPECT_EQ(o.failure, HttpFailure::Send) << method << " " << cut;
      EXPECT_NE(o.error.find("\"" + server.url("/x") + "\": "), std::string::npos) << o.error;
    }
  }
}

TEST(HttpTransport, OfferedGzipIsDecodedStrictlyAndNothingElse) {
  auto env = noProxies();
  const std::string gz = standin::GzipCompress(std::string(5000, 'a') + "end");
  struct Case {
    std::string name, headers, body;
    HttpFailure failure;
    std::string want;  // the body, or the error
  } cases[] = {
      {"whole", "Content-Encoding: gzip\r\n", gz, HttpFailure::None,
       std::string(5000, 'a') + "end"},
      {"upper-case coding", "Content-Encoding: GZIP\r\n", gz, HttpFailure::None,
       std::string(5000, 'a') + "end"},
      {"no trailer", "Content-Encoding: gzip\r\n", gz.substr(0, gz.size() - 8), HttpFailure::Read,
       "unexpected EOF"},
      {"cut mid-stream", "Content-Encoding: gzip\r\n", gz.substr(0, gz.size() / 2),
       HttpFailure::Read, "unexpected EOF"},
      {"not gzip at all", "Content-Encoding: gzip\r\n", "hello, plain text", HttpFailure::Read,
       "gzip: invalid header"},
      {"br passed on", "Content-Encoding: br\r\n", "\x1b\x03\x00\xf8", HttpFailure::None,
       "\x1b\x03\x00\xf8"},
      {"deflate passed on", "Content-Encoding: deflate\r\n", "xyz", HttpFailure::None, "xyz"},
  };
  for (const auto& c : cases) {
    RawServer server(answer(c.headers, c.body));
    auto o = send("GET", server.url("/list"));
    EXPECT_EQ(o.failure, c.failure) << c.name << ": " << o.error;
    EXPECT_EQ(c.failure == HttpFailure::None ? o.response.body : o.error, c.want) << c.name;
    if (c.failure == HttpFailure::Read) {
      EXPECT_EQ(o.response.status, 200) << c.name;
    }
    EXPECT_NE(server.lastHead().find("Accept-Encoding: gzip\r\n"), std::string::npos);
  }
}

// A bound on the body as it arrives: a body within it is whole, one past it is cut off as a failure
// to read it, before it is all in memory.
TEST(HttpTransport, BodyBoundEndsALargerBody) {
  auto env = noProxies();
  for (const size_t size : {size_t{1000}, size_t{1001}, size_t{1} << 20}) {
    RawServer server(answer("", std::string(size, 'x')));
    HttpRequest request{"GET", server.url("/list"), {}, ""};
    request.maxBody = 1000;
    HttpClient c;
    const HttpOutcome o = c.Do(request);
    if (size <= 1000) {
      EXPECT_EQ(o.failure, HttpFailure::None) << size << ": " << o.error;
      EXPECT_EQ(o.response.body.size(), size);
    } else {
      EXPECT_EQ(o.failure, HttpFailure::Read) << size;
      EXPECT_EQ(o.error, "response body larger than 1000 bytes") << size;
    }
  }
}

TEST(HttpTransport, ProxyRefusingConnectIsASendFailure) {
  auto env = noProxies();
  for (int status : {407, 403}) {
    RawServer proxy("HTTP/1.1 " + std::to_string(status) +
                    " No\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope");
    EnvGuard viaProxy{{"HTTPS_PROXY", proxy.url("")}};
    auto o = send("GET", "https://instance.invalid/x");
    EXPECT_EQ(o.failure, HttpFailure::Send);
    EXPECT_EQ(o.error, "Get \"https://instance.invalid/x\": proxy refused CONNECT with status " +
                           std::to_string(status));
    EXPECT_EQ(proxy.lastHead().rfind("CONNECT instance.invalid:443", 0), 0u) << proxy.lastHead();
  }
}

TEST(HttpTransport, UpperCaseHttpProxyHonouredOutsideCgi) {
  auto env = noProxies();
  RawServer proxy(answer("", "from proxy"));
  EnvGuard upper{{"HTTP_PROXY", proxy.url("")}};
  auto o = send("GET", "http://instance.invalid/x");
  ASSERT_EQ(o.failure, HttpFailure::None) << o.error;
  EXPECT_EQ(o.response.body, "from proxy");
  EXPECT_EQ(proxy.lastHead().rfind("GET http://instance.invalid/x HTTP/1.1", 0), 0u);
  {
    EnvGuard cgi{{"REQUEST_METHOD", "GET"}};
    EXPECT_EQ(send("GET", "http://instance.invalid/x").failure, HttpFailure::Send);
  }
  {
    EnvGuard excluded{{"NO_PROXY", "instance.invalid"}};
    EXPECT_EQ(send("GET", "http://instance.invalid/x").failure, HttpFailure::Send);
  }
  EXPECT_EQ(proxy.connections(), 1);

  // A URL without a host never leaves the machine, not even to the proxy.
  for (const char* url : {"http:///api/x", "http:/evil.example/api/x"}) {
    auto none = send("POST", url, {{"apiKey", "k"}});
    EXPECT_EQ(none.failure, HttpFailure::Send);
    EXPECT_EQ(none.error, "Post \"" + std::string(url) + "\": http: no Host in request URL");
  }
  EXPECT_EQ(proxy.connections(), 1);
}

TEST(HttpTransport, PasswordHiddenInTransportErrors) {
  auto env = noProxies();
  auto o = send("GET", "http://user:s3cret@127.0.0.1:1/x");
  EXPECT_EQ(o.failure, HttpFailure::Send);
  EXPECT_EQ(o.error,
            "Get \"http://user:***@127.0.0.1:1/x\": Failed to connect to 127.0.0.1 port 1: "
            "Couldn't connect to server");
}

TEST(HttpTransport, TlsHandshakeThatNeverEndsTimesOut) {
  auto env = noProxies();
  RawServer silent("");
  HttpClient c(Limits{std::chrono::milliseconds(30000), std::chrono::milliseconds(300)});
  const std::string url = "https" + silent.url("/x").substr(4);
  const auto start = std::chrono::steady_clock::now();
  auto o = c.Do({"GET", url, {}, {}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(o.failure, HttpFailure::Send);
  EXPECT_EQ(o.error, "Get \"" + url + "\": net/http: TLS handshake timeout");
}

// Silence ends a request; a slow transfer that keeps moving is never cut, however long it takes
// as a whole.
TEST(HttpTransport, IdleLimitEndsSilenceOnly) {
  auto env = noProxies();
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

  HttpClient c(limits);
  auto start = std::chrono::steady_clock::now();
  const auto silent = c.Do({"GET", local.url("/silent"), {}, {}});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5500));
  EXPECT_EQ(silent.failure, HttpFailure::Send);
  EXPECT_EQ(silent.error, "Get \"" + local.url("/silent") +
                              "\": no byte sent or received for 2 s: 127.0.0.1 stopped answering "
                              "(TARROW_IDLE_TIMEOUT sets the limit, in seconds)");

  HttpClient again(limits);
  start = std::chrono::steady_clock::now();
  // Without gzip on offer: the server would hold the compressed stream back until its end.
  const auto trickle =
      again.Do({"GET", local.url("/trickle"), {{"Accept-Encoding", "identity"}}, {}});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_EQ(trickle.failure, HttpFailure::None) << trickle.error;
  EXPECT_EQ(trickle.response.body, std::string(15, 'x'));
}

TEST(HttpTransport, IdleLimitFromTheEnvironment) {
  const struct {
    const char* value;  // nullptr: unset
    long long seconds;
  } cases[] = {{nullptr, 300}, {"5", 5},  {"0", 300},      {"-3", 300},
               {"2s", 300},    {"", 300}, {"86400", 86400}};
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("TARROW_IDLE_TIMEOUT");
    } else {
      ::setenv("TARROW_IDLE_TIMEOUT", c.value, 1);
    }
    EXPECT_EQ(IdleLimit(), std::chrono::seconds(c.seconds)) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("TARROW_IDLE_TIMEOUT");
}

}  // namespace
}  // namespace tarrow::client
