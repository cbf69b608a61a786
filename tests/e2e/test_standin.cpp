// The stand-in's own behaviour where a fault in it would make other tests pass or fail wrongly.
#include <openssl/evp.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "e2e/harness.h"
#include "standin.h"

namespace tarrow::test {
namespace {

httplib::Client ClientFor(const StandIn& server) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(60);
  client.set_write_timeout(60);
  return client;
}

TEST(StandIn, InstanceRoutesCheckTheApiKey) {
  StandIn server;
  server.SeedFunctions(R"([{"slug": "hello"}])");
  struct Case {
    // Without a value no key header is sent at all, which must give a different message from a
    // wrong key.
    std::optional<std::string> key;
    int status;
    std::string body;
  };
  // The third key is the right one plus a trailing "x", so a check that compared only the prefix
  // would let it through. The accepted case also pins the fields filled in for a function seeded
  // with nothing but a slug.
  const Case cases[] = {
      {std::nullopt, 401, R"({"error":"Missing API key"})"},
      {"wrong", 401, R"({"error":"Invalid API key"})"},
      {StandIn::kApiKey + std::string("x"), 401, R"({"error":"Invalid API key"})"},
      {StandIn::kApiKey, 200,
       R"([{"id":"id-hello","slug":"hello","name":"hello","status":"ACTIVE","version":1,)"
       R"("created_at":0,"updated_at":0,"verify_jwt":true,"import_map":false,)"
       R"("entrypoint_path":"","import_map_path":"","ezbr_sha256":""}])"},
  };
  for (const Case& c : cases) {
    httplib::Client client = ClientFor(server);
    httplib::Headers headers;
    if (c.key) headers.emplace("apikey", *c.key);  // header names are case-insensitive
    httplib::Result res = client.Get(kFunctionsPath, headers);
    // A Result without a response must not be dereferenced, so the test stops here if the transfer
    // itself failed.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << c.key.value_or("(none)");
    EXPECT_EQ(res->body, c.body) << c.key.value_or("(none)");
  }
}

TEST(StandIn, DeleteDecodesTheSlugInThePath) {
  StandIn server;
  server.SeedFunctions(R"([{"slug": "a/b c"}, {"slug": "keep"}])");
  httplib::Client client = ClientFor(server);
  httplib::Headers key = {{"apiKey", StandIn::kApiKey}};
  // The encoded slash keeps the slug within one path segment; decoded, "a%2Fb%20c" is the seeded
  // "a/b c".
  const std::string path = std::string(kFunctionsPath) + "/a%2Fb%20c";

  httplib::Result first = client.Delete(path.c_str(), key);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  // The same request again must find nothing, which shows that the first one removed the entry and
  // did not merely answer 200.
  httplib::Result again = client.Delete(path.c_str(), key);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);
  EXPECT_EQ(again->body, R"({"error":"Function not found: a/b c"})");
  EXPECT_NE(server.StoredFunctions().find(R"("slug":"keep")"), std::string::npos);
  EXPECT_EQ(server.StoredFunctions().find(R"("slug":"a/b c")"), std::string::npos);
}

TEST(StandIn, OverrideAppliesTheGivenTimesThenNormalRoutingResumes) {
  StandIn server;
  server.Override(OverrideRule{.method = "GET", .path = kFunctionsPath}
                      .Status(503)
                      .Body("down\n")
                      .Header("Content-Type", "text/plain")
                      .Header("X-Extra", "1")
                      .Times(2));
  httplib::Client client = ClientFor(server);
  // gzip offered: the canned bytes must still arrive unchanged, not compressed by the server.
  httplib::Headers headers = {{"apiKey", StandIn::kApiKey}, {"Accept-Encoding", "gzip"}};
  // Two rounds use up the rule's Times(2), so the third request, sent after the loop, reaches the
  // normal route.
  for (int i = 0; i < 2; ++i) {
    httplib::Result res = client.Get(kFunctionsPath, headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(res->body, "down\n");
    EXPECT_EQ(res->get_header_value("X-Extra"), "1");
    // httplib returns an empty string for a header that is absent, so this asserts that no
    // encoding was declared.
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
  }
  httplib::Result normal = client.Get(kFunctionsPath, headers);
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->status, 200);
  // Nothing was seeded, so the normal route lists an empty array.
  EXPECT_EQ(normal->body, "[]");
}

TEST(StandIn, CutAfterPromisesTheWholeBodyButClosesEarly) {
  StandIn server;
  const std::string path = std::string(kFunctionsPath) + "/hello/body";
  server.Override(
      OverrideRule{.method = "GET", .path = path}.Body(std::string(100000, 'z')).CutAfter(1000));
  httplib::Client client = ClientFor(server);
  std::string received;
  // Collecting the pieces as they arrive keeps the 1000 bytes available even though the request
  // ends in an error. The receiver returns true each time, since false would cancel the transfer
  // and make the result fail for the wrong reason.
  httplib::Result res = client.Get(path.c_str(), [&](const char* data, size_t n) {
    received.append(data, n);
    return true;
  });
  ASSERT_FALSE(res) << "a cut body must not read as complete";
  EXPECT_EQ(received, std::string(1000, 'z'));
}

// A client that keeps its connection gets every answer on it, however many requests it sends
// (past httplib's own default of five), and the log says which connection each came on.
TEST(StandIn, KeepsConnectionsAndCountsThem) {
  StandIn server;
  // Taken before either client connects, so the later difference covers only connections opened
  // after this point.
  const uint64_t before = server.AcceptedConnections();
  httplib::Client kept = ClientFor(server);
  kept.set_keep_alive(true);
  for (int i = 0; i < 12; ++i) {
    httplib::Result res = kept.Get(kFunctionsPath, {{"apiKey", StandIn::kApiKey}});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    // An empty value means the answer carried no Connection header, so the server did not announce
    // a close, even past the fifth request.
    EXPECT_EQ(res->get_header_value("Connection"), "") << "request " << i;
  }
  httplib::Client other = ClientFor(server);
  // No key is sent: any HTTP answer, even a refusal, makes the Result true, and only the new
  // connection matters here.
  ASSERT_TRUE(other.Get(kFunctionsPath));
  // The kept one, the other one and this call's own.
  EXPECT_EQ(server.AcceptedConnections(), before + 3);
  std::vector<Recorded> got = server.Requests();
  // Twelve requests from the kept client plus one from the other; the last index, 12, is therefore
  // the other client's.
  ASSERT_EQ(got.size(), 13u);
  EXPECT_EQ(ConnectionsUsed(got), 2u);
  EXPECT_EQ(got[0].connection, got[11].connection);
  EXPECT_NE(got[11].connection, got[12].connection);
}

TEST(StandIn, RecordsRequestsExactlyAsSent) {
  StandIn server;
  httplib::Client client = ClientFor(server);
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n{}\r\n--XyZ--\r\n";
  // The encoded slash must come back as "%2F" in both the target and the query, so a log that
  // stored decoded text would fail.
  const std::string target = std::string(kFunctionsPath) + "/deploy?slug=a%2Fb";
  ASSERT_TRUE(
      client.Post(target.c_str(), {{"apiKey", "k"}}, body, "multipart/form-data; boundary=XyZ"));
  ASSERT_TRUE(client.Get("/_standin/functions"));  // control requests stay out of the log
  ASSERT_TRUE(client.Get("/no/such%20route?x=1"));

  std::vector<Recorded> got = server.Requests();
  // Three requests were sent but the control one is not logged, so index 1 is the unrouted GET,
  // recorded although no route matches it.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, target);
  EXPECT_EQ(got[0].path, std::string(kFunctionsPath) + "/deploy");
  EXPECT_EQ(got[0].query, "slug=a%2Fb");
  EXPECT_EQ(got[0].body, body);
  // The lookups here and below use a different case from the headers as sent, so they must ignore
  // case.
  EXPECT_EQ(got[0].Header("content-type"), "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(got[0].Header("APIKEY"), "k");
  // The client sent no such header, so the log must not report one.
  EXPECT_EQ(got[0].Header("REMOTE_ADDR"), std::nullopt);
  EXPECT_EQ(got[1].path, "/no/such%20route");
  EXPECT_EQ(got[1].query, "x=1");

  server.Reset();
  EXPECT_TRUE(server.Requests().empty());
}

// Large uploads are taken whole; the log keeps a bounded copy but the size and digest of all.
TEST(StandIn, TakesLargeBodies) {
  StandIn server;
  std::string body(standin::kRecordedBodyLimit + 1000, 'q');
  // The last byte differs from the rest and lies 1000 bytes past the recorded limit, so a digest
  // taken over the kept copy alone, or over a damaged tail, would not match.
  body.back() = '!';
  httplib::Client client = ClientFor(server);
  httplib::Result res = client.Post("/upload", body, "application/octet-stream");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  // No route takes this path, yet the body must still be read to its end for the size and digest
  // below to be right.
  EXPECT_EQ(res->status, 404);

  std::vector<Recorded> got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bodySize, body.size());
  EXPECT_TRUE(got[0].bodyTruncated);
  EXPECT_EQ(got[0].body.size(), standin::kRecordedBodyLimit);
  EXPECT_EQ(got[0].bodySha256, Sha256Hex(body));
}

}  // namespace
}  // namespace tarrow::test
