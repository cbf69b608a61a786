// Kept connections in the transport: a request whose kept connection has died before any answer
// is sent again only when it is a GET; each thread keeps connections of its own, closed when it
// ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/http.h"
#include "client/http_hop.h"
#include "unit/loopback.h"

namespace tarrow::client {
namespace {

// Serves on 127.0.0.1, keeping each connection for as long as the client does, and answers every
// request with "ok", except the one numbered `drop` (from 0, over all connections), which is read
// whole and answered by closing its connection (and, with `thenGone`, by no longer listening, as
// a server that went down would).
class KeptServer {
 public:
  explicit KeptServer(size_t drop, bool thenGone = false) : drop_(drop), thenGone_(thenGone) {
    port_ = test::ListenOnLoopback(fd_);
    thread_ = std::thread([this] { serve(); });
  }
  ~KeptServer() {
    ::shutdown(fd_, SHUT_RDWR);
    {
      // The client keeps its connection to the end of the process.
      std::lock_guard<std::mutex> lock(mu_);
      if (open_ >= 0) ::shutdown(open_, SHUT_RDWR);
    }
    thread_.join();
    ::close(fd_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The method of each request received, in order.
  std::vector<std::string> methods() {
    std::lock_guard<std::mutex> lock(mu_);
    return methods_;
  }
  int connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return connections_;
  }

 private:
  // Connections are served one after another: the client uses one at a time.
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++connections_;
        open_ = c;
      }
      while (serveOne(c)) {
      }
      std::lock_guard<std::mutex> lock(mu_);
      open_ = -1;
      ::close(c);
    }
  }

  // One request on c; false when the connection is to end.
  bool serveOne(int c) {
    std::string in;
    char buf[4096];
    size_t headEnd = std::string::npos;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
    }
    size_t length = 0;
    if (const size_t at = in.find("Content-Length: "); at != std::string::npos) {
      length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
    }
    while (in.size() < headEnd + 4 + length) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
    }
    size_t number = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      number = methods_.size();
      methods_.push_back(in.substr(0, in.find(' ')));
    }
    if (number == drop_) {
      if (thenGone_) ::shutdown(fd_, SHUT_RDWR);
      return false;
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    return ::write(c, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
  }

  size_t drop_;
  bool thenGone_;
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> methods_;
  int connections_ = 0;
  int open_ = -1;  // the connection being served
  std::thread thread_;
};

// The second request goes out on the connection the first one kept, which the server closes
// after reading it. A GET is sent again on a new connection and answered; a POST (its body given
// whole or in pieces) or a DELETE is not, nor is a new connection made for it, and it fails as it
// would on a connection of its own.
TEST(HttpReuse, OnlyAGetIsSentAgainWhenItsKeptConnectionDied) {
  const std::vector<std::string_view> pieces = {"{\"a\":", "1}"};
  struct Case {
    const char* name;
    HttpRequest request;
    std::vector<std::string> methods;  // as the server received them
  } cases[] = {
      {"GET", {"GET", "", {}, ""}, {"GET", "GET", "GET"}},
      {"POST", {"POST", "", {}, "{\"a\":1}"}, {"GET", "POST"}},
      {"POST in pieces", {"POST", "", {}, "", pieces}, {"GET", "POST"}},
      {"DELETE", {"DELETE", "", {}, ""}, {"GET", "DELETE"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeptServer server(1);
    HttpClient client{utils::Environment()};
    const HttpOutcome first = client.Do({"GET", server.url("/first"), {}, ""});
    ASSERT_EQ(first.failure(), std::nullopt) << first.result.error().text();
    c.request.url = server.url("/second");
    const HttpOutcome second = client.Do(c.request);
    EXPECT_EQ(server.methods(), c.methods);
    if (c.request.method == "GET") {
      EXPECT_EQ(second.failure(), std::nullopt) << second.result.error().text();
      EXPECT_EQ(second.response.body, "ok");
      EXPECT_EQ(server.connections(), 2);
    } else {
      ASSERT_EQ(second.failure(), ErrorKind::HttpSend);
      EXPECT_EQ(server.connections(), 1);  // no fresh connection for a sending that is refused
      const std::string word = c.request.method == "POST" ? "Post" : "Delete";
      EXPECT_EQ(second.result.error().text(),
                word + " \"" + c.request.url + "\": Empty reply from server");
    }
  }
}

// The same, the server gone after the request: curl's fresh connection is refused before the
// request could be stopped from going out again. The report is of the request that went out,
// not of a connection that could not be made (which would say it never reached the server).
TEST(HttpReuse, ARequestSentOnceFailsAsSentWhenTheServerIsGone) {
  for (const char* method : {"POST", "DELETE"}) {
    SCOPED_TRACE(method);
    KeptServer server(1, /*thenGone=*/true);
    HttpClient client{utils::Environment()};
    const HttpOutcome first = client.Do({"GET", server.url("/first"), {}, ""});
    ASSERT_EQ(first.failure(), std::nullopt) << first.result.error().text();
    const std::string url = server.url("/second");
    const HttpOutcome second = client.Do({method, url, {}, "{}"});
    EXPECT_EQ(server.methods(), (std::vector<std::string>{"GET", method}));
    ASSERT_EQ(second.failure(), ErrorKind::HttpSend);
    const std::string word = method == std::string("POST") ? "Post" : "Delete";
    EXPECT_EQ(second.result.error().text(), word + " \"" + url + "\": Empty reply from server");
  }
}

// curl's connection cache must not be used by threads at once: the fetching threads and the
// deploying one each keep connections of their own to an instance, under the same key.
TEST(HttpReuse, EachThreadKeepsConnectionsOfItsOwn) {
  const std::string key = "http://127.0.0.1:1\n\n\n";
  CURLSH* here = transport::shareFor(key);
  ASSERT_NE(here, nullptr);
  EXPECT_EQ(transport::shareFor(key), here);
  EXPECT_NE(transport::shareFor("http://127.0.0.1:2\n\n\n"), here);
  std::vector<CURLSH*> there(2);
  std::vector<std::thread> threads;
  for (CURLSH*& s : there) threads.emplace_back([&s, &key] { s = transport::shareFor(key); });
  for (std::thread& t : threads) t.join();
  EXPECT_NE(there[0], here);
  EXPECT_NE(there[1], here);
  EXPECT_NE(there[0], nullptr);
}

// A thread's kept connections are closed when it ends, not left open on the server for the rest
// of the run: this server serves one connection at a time, so the second request is answered only
// once the first thread's connection has gone.
TEST(HttpReuse, AThreadsConnectionsCloseWhenItEnds) {
  KeptServer server(100);
  HttpRequest request{"GET", server.url("/x"), {}, ""};
  request.timeLimit = std::chrono::seconds(5);
  std::thread([&] {
    HttpClient client{utils::Environment()};
    const HttpOutcome o = client.Do(request);
    EXPECT_EQ(o.failure(), std::nullopt) << o.result.error().text();
  }).join();
  HttpClient client{utils::Environment()};
  const HttpOutcome o = client.Do(request);
  EXPECT_EQ(o.failure(), std::nullopt) << o.result.error().text();
  EXPECT_EQ(server.connections(), 2);
}

}  // namespace
}  // namespace tarrow::client
