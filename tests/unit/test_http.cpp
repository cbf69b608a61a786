// The HTTP layer against a small in-process server: redirects and credentials, codings, the
// three kinds of failure.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "client/http.h"
#include "client/http_head.h"
#include "client/redirect.h"
#include "client/url.h"
#include "encode.h"
#include "unit/local_server.h"

namespace tarrow::client {
namespace {

// One server on 127.0.0.1 for the whole suite; routes echo what they received.
class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::LocalServer();
    auto& s = server_->server();
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      std::string text = req.method + " " + req.path + "\n";
      for (const char* h :
           {"apiKey", "Authorization", "Accept-Encoding", "Content-Type", "Expect"}) {
        if (req.has_header(h)) text += std::string(h) + "=" + req.get_header_value(h) + "\n";
      }
      text += "body=" + req.body;
      res.set_content(text, "text/plain");
    };
    s.Get("/echo", echo);
    s.Post("/echo", echo);
    s.Delete("/echo", echo);
    s.Post("/see-other",
           [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 303); });
    s.Post("/keep",
           [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
    s.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
      // Same host, other spelling: localhost is another origin than 127.0.0.1.
      res.set_redirect("http://localhost:" + std::to_string(server_->port()) + "/echo", 302);
    });
    for (int code : {301, 302}) {
      auto moved = [code](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/echo", code);
        res.set_content("moved away", "text/plain");
      };
      const std::string path = "/moved" + std::to_string(code);
      s.Post(path, moved);
      s.Delete(path, moved);
      s.Get(path, moved);
    }
    s.Post("/away", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://user:s3cr3t@localhost:" + std::to_string(server_->port()) + "/echo",
                       308);
    });
    s.Get("/same",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 302); });
    s.Get("/loop",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    s.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
      // octet-stream: the server library would compress text a second time on its own.
      res.set_content(standin::GzipCompress("hello"), "application/octet-stream");
      res.set_header("Content-Encoding", "gzip");
    });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("partial", 7);
        return false;  // close the connection with 93 bytes missing
      });
    });
    server_->Start();
  }
  static void TearDownTestSuite() { delete server_; }

  static std::string url(const std::string& path) { return server_->url(path); }

  static HttpOutcome send(const std::string& method, const std::string& path,
                          std::vector<Header> headers = {}, std::string_view body = {}) {
    HttpClient c{utils::Environment()};
    return c.Do({method, url(path), std::move(headers), body});
  }

  static inline test::LocalServer* server_ = nullptr;
};

TEST_F(HttpTest, SendsHeadersAndBodyWithoutExpect) {
  const std::string big(200000, 'x');  // large enough that curl would ask for 100-continue
  auto o = send("POST", "/echo", {{"apiKey", "k"}, {"Content-Type", "text/plain"}}, big);
  ASSERT_EQ(o.failure(), std::nullopt) << o.result.error().text();
  EXPECT_EQ(o.response.status, 200);
  EXPECT_EQ(o.response.body,
            "POST /echo\napiKey=k\nAccept-Encoding=gzip\nContent-Type=text/plain\nbody=" + big);
}

TEST_F(HttpTest, GetRedirectsKeepOrDropCredentials) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/same", "GET /echo\napiKey=k\nAuthorization=Bearer t\nAccept-Encoding=gzip\nbody="},
      {"/elsewhere", "GET /echo\nAccept-Encoding=gzip\nbody="},
      {"/moved301", "GET /echo\napiKey=k\nAuthorization=Bearer t\nAccept-Encoding=gzip\nbody="},
  };
  for (const auto& c : cases) {
    auto o = send("GET", c.path, {{"apiKey", "k"}, {"Authorization", "Bearer t"}});
    ASSERT_EQ(o.failure(), std::nullopt) << c.path << ": " << o.result.error().text();
    EXPECT_EQ(o.response.body, c.want) << c.path;
  }
}

// A change sent again, or turned into a GET, could end on a page that answers 200 although
// nothing changed, or carry its body to another origin: every 3xx to it is a failure.
TEST_F(HttpTest, NoRedirectFollowedForPostOrDelete) {
  struct Case {
    std::string method, path, status, location;
  } cases[] = {
      {"POST", "/see-other", "303", url("/echo")},
      {"POST", "/keep", "307", url("/echo")},
      {"POST", "/moved301", "301", url("/echo")},
      {"DELETE", "/moved302", "302", url("/echo")},
      {"POST", "/away", "308",
       "http://user:***@localhost:" + std::to_string(server_->port()) + "/echo"},
  };
  for (const auto& c : cases) {
    auto o = send(c.method, c.path, {{"apiKey", "k"}}, "data");
    EXPECT_EQ(o.failure(), ErrorKind::HttpSend) << c.path;
    const std::string word = c.method == "POST" ? "Post" : "Delete";
    EXPECT_EQ(o.result.error().text(),
              word + " \"" + url(c.path) + "\": redirect not followed for a " + c.method +
                  " request: status " + c.status + " to \"" + c.location + "\"");
  }
}

TEST_F(HttpTest, StopsAfterTenRedirects) {
  auto o = send("GET", "/loop");
  EXPECT_EQ(o.failure(), ErrorKind::HttpSend);
  EXPECT_EQ(o.result.error().text(), "Get \"" + url("/loop") + "\": stopped after 10 redirects");
}

TEST_F(HttpTest, GzipDecodedOnlyWhenWeOffered) {
  auto offered = send("GET", "/gzip");
  ASSERT_EQ(offered.failure(), std::nullopt);
  EXPECT_EQ(offered.response.body, "hello");

  auto own = send("GET", "/gzip", {{"Accept-Encoding", "br, gzip"}});
  ASSERT_EQ(own.failure(), std::nullopt);
  EXPECT_EQ(own.response.body, standin::GzipCompress("hello"));
  EXPECT_EQ(own.response.GetHeader("content-encoding"), "gzip");
}

TEST_F(HttpTest, CutBodyIsAReadFailureWithStatus) {
  auto o = send("GET", "/cut");
  EXPECT_EQ(o.failure(), ErrorKind::HttpRead);
  EXPECT_EQ(o.response.status, 200);
  EXPECT_NE(o.result.error().text().find("93 bytes remaining"), std::string::npos)
      << o.result.error().text();
}

TEST(HttpFailures, UrlsThatCannotBeUsed) {
  struct Case {
    std::string url;
    std::optional<ErrorKind> failure;
    std::string error;
  } cases[] = {
      {"127.0.0.1:8080/x", ErrorKind::HttpCreate,
       "parse \"127.0.0.1:8080/x\": first path segment in URL cannot contain colon"},
      {"localhost:8080/x", ErrorKind::HttpSend,
       "Get \"localhost:8080/x\": unsupported protocol scheme \"localhost\""},
      {"no-scheme/x", ErrorKind::HttpSend, "Get \"no-scheme/x\": unsupported protocol scheme \"\""},
      {"http://h/%zz", ErrorKind::HttpCreate, "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/a\nb", ErrorKind::HttpCreate,
       "parse \"http://h/a\\nb\": net/url: invalid control character in URL"},
      // Refused before anything is sent, not by curl on the way out.
      {"http://a@b@c/x", ErrorKind::HttpCreate,
       "parse \"http://a@b@c/x\": invalid user information or host"},
      {"http:///x", ErrorKind::HttpSend, "Get \"http:///x\": http: no Host in request URL"},
  };
  for (const auto& c : cases) {
    HttpClient client{utils::Environment()};
    auto o = client.Do({"GET", c.url, {}, {}});
    EXPECT_EQ(o.failure(), c.failure) << c.url;
    EXPECT_EQ(o.result.error().text(), c.error) << c.url;
  }
}

TEST(HttpFailures, RefusedConnectionNamesMethodAndUrl) {
  HttpClient client{utils::Environment()};
  auto o = client.Do({"DELETE", "http://127.0.0.1:1/x", {}, {}});
  EXPECT_EQ(o.failure(), ErrorKind::HttpSend);
  EXPECT_EQ(o.result.error().text(),
            "Delete \"http://127.0.0.1:1/x\": Failed to connect to 127.0.0.1 port 1: Couldn't "
            "connect to server");
}

TEST(HttpFailures, HeaderValueWithLineBreakIsRefused) {
  HttpClient client{utils::Environment()};
  auto o = client.Do({"GET", "http://127.0.0.1:1/x", {{"apiKey", "a\r\nX-Evil: 1"}}, {}});
  EXPECT_EQ(o.failure(), ErrorKind::HttpSend);
  EXPECT_EQ(o.result.error().text(),
            "Get \"http://127.0.0.1:1/x\": net/http: invalid header field value for \"apiKey\"");
}

TEST(HttpExchange, WrapsEachFailureWithItsContext) {
  HttpClient client{utils::Environment()};
  Triple t = Exchange(client, {"GET", "127.0.0.1:1", {}, {}}, "failed to create list request",
                      "list request failed", "failed to read response");
  ASSERT_FALSE(t.result.ok());
  EXPECT_EQ(t.result.error().text(),
            "failed to create list request: parse \"127.0.0.1:1\": first path segment in URL "
            "cannot contain colon");
  EXPECT_EQ(t.status, 0);
}

// The next hop, decided from the hop and its response alone.
TEST(ResponseHead, StatusCodeAndContentLength) {
  const struct {
    std::string_view line;
    int status;
  } lines[] = {
      {"HTTP/1.1 200 OK", 200}, {"HTTP/2 404", 404},    {"HTTP/1.1 503 ", 503},
      {"HTTP/1.1 20", 0},       {"HTTP/1.1 2000 x", 0}, {"HTTP/1.1 +20 x", 0},
      {"HTTP/1.1 -20", 0},      {"HTTP/1.1  200", 0},   {"HTTP/1.1", 0},
  };
  for (const auto& c : lines) EXPECT_EQ(StatusCodeOf(c.line), c.status) << c.line;
  const struct {
    std::string_view value;
    std::optional<uint64_t> length;
  } lengths[] = {
      {"0", 0},
      {"1048576", 1048576},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"12, 12", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : lengths) EXPECT_EQ(ContentLengthOf(c.value), c.length) << c.value;
  const struct {
    std::vector<std::string_view> values;
    std::optional<uint64_t> length;
  } claims[] = {
      {{"12"}, 12},
      {{"12, 12"}, 12},
      {{"12", "12,12"}, 12},
      {{"2, 3"}, std::nullopt},
      {{"2", "3"}, std::nullopt},
      {{"2,"}, std::nullopt},
      {{"2", "+2"}, std::nullopt},
  };
  for (const auto& c : claims) {
    EXPECT_EQ(ClaimedLength(c.values), c.length) << testing::PrintToString(c.values);
  }
}

TEST(DecideNextHop, FollowsOnlyGetRedirectsAndDropsCredentialsAcrossOrigins) {
  const std::vector<Header> creds = {{"apiKey", "k"}, {"Authorization", "Bearer t"}, {"X", "1"}};
  const std::string first = OriginOf("http://a.example/x");
  using Kind = NextHop::Kind;
  struct Case {
    std::string method;
    int status;
    std::optional<std::string> location;
    int followed;
    Kind kind;
    std::string cause;
    size_t headersKept = 0;
  } cases[] = {
      {"GET", 200, std::nullopt, 0, Kind::Answer, "", 0},
      {"GET", 304, "http://a.example/y", 0, Kind::Answer, "", 0},
      {"GET", 302, std::nullopt, 0, Kind::Answer, "", 0},  // nowhere to go: the answer
      {"GET", 301, "http://a.example/y", 0, Kind::Follow, "", 3},
      {"GET", 308, "http://a.example:80/y", 9, Kind::Follow, "", 3},
      {"GET", 307, "https://a.example/y", 0, Kind::Follow, "", 1},  // another scheme
      {"GET", 303, "http://b.example/y", 0, Kind::Follow, "", 1},
      {"GET", 302, "http://a.example/y", 10, Kind::Fail, "stopped after 10 redirects", 0},
      {"POST", 201, std::nullopt, 0, Kind::Answer, "", 0},
      {"POST", 303, "http://u:pw@a.example/login", 0, Kind::Fail,
       "redirect not followed for a POST request: status 303 to \"http://u:***@a.example/login\"",
       0},
      {"DELETE", 307, "http://a.example/y", 0, Kind::Fail,
       "redirect not followed for a DELETE request: status 307 to \"http://a.example/y\"", 0},
      {"DELETE", 300, std::nullopt, 0, Kind::Fail,
       "redirect not followed for a DELETE request: status 300, no Location", 0},
      {"POST", 400, "http://a.example/y", 0, Kind::Answer, "", 0},
  };
  for (const auto& c : cases) {
    const HopTarget hop{c.method, "http://a.example/x", creds, c.method == "POST"};
    const NextHop next = DecideNextHop(hop, c.status, c.location, first, c.followed);
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    EXPECT_EQ(next.kind, c.kind);
    EXPECT_EQ(next.cause, c.cause);
    if (c.kind == Kind::Follow) {
      EXPECT_EQ(next.next.method, c.method);
      EXPECT_EQ(next.next.url, *c.location);
      EXPECT_EQ(next.next.headers.size(), c.headersKept);
      EXPECT_EQ(next.next.headers.back().name, "X");
      EXPECT_EQ(next.next.withBody, hop.withBody);
    }
    if (c.kind == Kind::Fail && c.followed == 10) {
      EXPECT_EQ(next.causeURL, *c.location);
    }
  }
}

}  // namespace
}  // namespace tarrow::client
