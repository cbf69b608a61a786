// Kept connections in the transport: a request whose kept connection has died before any answer
// is sent again only when it is a GET.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/http.h"
#include "unit/loopback.h"

namespace tarrow::client {
namespace {

// Serves on 127.0.0.1, keeping each connection for as long as the client does, and answers every
// request with "ok", except the one numbered `drop` (from 0, over all connections), which is read
// whole and answered by closing its connection.
class KeptServer {
 public:
  explicit KeptServer(size_t drop) : drop_(drop) {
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
    if (number == drop_) return false;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    return ::write(c, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
  }

  size_t drop_;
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
// whole or in pieces) or a DELETE is not, and fails as it would on a connection of its own.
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
      const std::string word = c.request.method == "POST" ? "Post" : "Delete";
      EXPECT_EQ(second.result.error().text(),
                word + " \"" + c.request.url + "\": Empty reply from server");
    }
  }
}

}  // namespace
}  // namespace tarrow::client
