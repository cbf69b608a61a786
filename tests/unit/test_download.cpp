// The body download against an in-process server, with stand-ins for `deno`.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "client/download.h"
#include "encode.h"
#include "unit/fake_deno.h"
#include "unit/local_server.h"

namespace tarrow::client {
namespace {

using test::ParseWithFakeDeno;

std::string Brotli(std::string_view in) { return standin::BrotliCompress(in); }
std::string Gzip(std::string_view in) { return standin::GzipCompress(in); }

// Download against a canned answer from an in-process server, with the fake deno: Deno starts
// before the request, yet the request's and the decoding's failures come first, the child never
// outlives the download, and the decoded body reaches it whole and in order.
struct Answer {
  int status = 200;
  std::string encoding;
  std::string body;
};

class DownloadWithFakeDeno : public ParseWithFakeDeno {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::LocalServer();
    server_->server().Get("/body", [](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      res.status = answer_.status;
      res.set_content(answer_.body, "application/octet-stream");
      if (!answer_.encoding.empty()) res.set_header("Content-Encoding", answer_.encoding);
    });
    server_->Start();
  }
  static void TearDownTestSuite() { delete server_; }

  static void serve(Answer a) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(a);
  }
  Result<std::vector<model::DownloadedFile>> download() const {
    return NewDownloadClient(env_, "key", server_->url("/body")).Download();
  }
  // No child of ours is left, running or unreaped.
  static bool NoChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

  static inline test::LocalServer* server_ = nullptr;
  static inline std::mutex mutex_;
  static inline Answer answer_;
};

TEST_F(DownloadWithFakeDeno, FailuresBeforeExtractionComeFirst) {
  const std::string br = Brotli("bundle");
  struct Case {
    std::string name;
    Answer answer;
    std::string error;
  };
  const Case cases[] = {
      {"not found", {404, "", "not found"}, "download failed (status code: 404): not found"},
      {"corrupt br",
       {200, "br", std::string(8, '\xff')},
       "failed to read response data: brotli: corrupt input (padding 2)"},
      {"truncated br",
       {200, "br", br.substr(0, br.size() - 2)},
       "failed to read response data: unexpected EOF"},
      {"empty gzip", {200, "gzip", ""}, "failed to create gzip decompressor: EOF"},
      {"gzip junk",
       {200, "gzip", Gzip("x") + "junk!junk!"},
       "failed to read response data: gzip: invalid header"},
  };
  // Deno started and waiting for input it never reads, deno missing, no room for the script:
  // none of them changes what is reported.
  const std::string bin = (root_ / "bin").string();
  const std::string noDeno = root_.string();  // holds no deno
  for (const std::string setting : {"waiting", "missing", "no script"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(setting + ": " + c.name);
      fakeDeno("exec sleep 300");
      env_ = env_.With("PATH", setting == "missing" ? noDeno : bin + ":/usr/bin:/bin");
      env_ = env_.With("TMPDIR", (root_ / (setting == "no script" ? "absent" : "tmp")).string());
      serve(c.answer);
      auto got = download();
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.error);
      EXPECT_TRUE(NoChildLeft());
    }
  }
  env_ = env_.With("TMPDIR", (root_ / "tmp").string());

  // With a good body, the start failures are reported in their turn.
  serve({200, "br", br});
  env_ = env_.With("PATH", noDeno);
  auto missing = download();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "failed to parse eszip: failed to execute eszip parsing: exec: \"deno\": executable "
            "file not found in $PATH\nStderr: ");
  env_ = env_.With("PATH", bin + ":/usr/bin:/bin");
  env_ = env_.With("TMPDIR", (root_ / "absent").string());
  auto noScript = download();
  env_ = env_.With("TMPDIR", (root_ / "tmp").string());
  ASSERT_FALSE(noScript.ok());
  EXPECT_EQ(noScript.error().text(),
            "failed to parse eszip: failed to create temporary script "
            "file: open " +
                (root_ / "absent").string() + "/parse-eszip-*.ts: no such file or directory");
}

TEST_F(DownloadWithFakeDeno, DecodedBodyReachesDenoWhole) {
  // Several pieces' worth, not all alike, so a lost, repeated or reordered piece shows.
  std::string data;
  for (uint64_t i = 0; data.size() < (5u << 20) + 12345; ++i)
    data += std::to_string(i * 7919) + ",";
  const std::string got = (root_ / "got").string();
  fakeDeno("cat > '" + got + "'; echo '[{\"name\":\"n\",\"content\":\"c\"}]'");
  const std::string half = data.substr(0, data.size() / 2);
  const Answer answers[] = {
      {200, "br", Brotli(data)},
      {200, "gzip", Gzip(half) + Gzip("") + Gzip(data.substr(half.size()))},
      {200, "", data},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE("coding \"" + a.encoding + "\"");
    serve(a);
    auto files = download();
    ASSERT_TRUE(files.ok()) << files.error().text();
    ASSERT_EQ(files.value().size(), 1u);
    EXPECT_EQ(files.value()[0].Name, "n");
    std::ifstream in(got, std::ios::binary);
    std::stringstream received;
    received << in.rdbuf();
    // The bundle comes as pieces, each after its 32-bit little-endian length, ended by length 0.
    const std::string framed = received.str();
    std::string bundle;
    size_t at = 0;
    for (;;) {
      ASSERT_LE(at + 4, framed.size());
      size_t n = 0;
      for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(framed[at + i]);
      at += 4;
      if (n == 0) break;
      ASSERT_LE(at + n, framed.size());
      bundle.append(framed, at, n);
      at += n;
    }
    EXPECT_EQ(at, framed.size());
    EXPECT_EQ(bundle.size(), data.size());
    EXPECT_TRUE(bundle == data);
  }
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
}  // namespace tarrow::client

namespace tarrow::client {
namespace {

// The body is decoded while it downloads: the first decoded piece is in hand before the server
// sends the second half of the coded body, which it holds back until then (at most 30 s).
TEST(FetchBundle, DecodesTheBodyAsItArrives) {
  std::string plain;
  for (uint64_t i = 0; plain.size() < (size_t{3} << 20); ++i)
    plain += std::to_string(i * 7919) + ",";
  for (const std::string coding : {"br", "gzip"}) {
    SCOPED_TRACE(coding);
    const std::string coded = coding == "br" ? Brotli(plain) : Gzip(plain);
    std::mutex mu;
    std::condition_variable decodedSome;
    bool decoded = false;
    bool heldUntilDecoded = false;
    test::LocalServer server;
    server.server().Get("/body", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", coding);
      res.set_content_provider(coded.size(), "application/octet-stream",
                               [&](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0)
                                   return sink.write(coded.data(), coded.size() - 16);
                                 std::unique_lock<std::mutex> lock(mu);
                                 heldUntilDecoded = decodedSome.wait_for(
                                     lock, std::chrono::seconds(30), [&] { return decoded; });
                                 return sink.write(coded.data() + offset, coded.size() - offset);
                               });
    });
    server.Start();
    auto bundle = NewDownloadClient(utils::Environment(), "key", server.url("/body"))
                      .FetchBundle({}, [&](size_t) {
                        std::lock_guard<std::mutex> lock(mu);
                        decoded = true;
                        decodedSome.notify_all();
                      });
    ASSERT_TRUE(bundle.ok()) << bundle.error().text();
    std::string joined;
    for (const std::string& piece : bundle.value().pieces()) joined += piece;
    EXPECT_TRUE(joined == plain);
    EXPECT_TRUE(heldUntilDecoded);
  }
}

}  // namespace
}  // namespace tarrow::client
