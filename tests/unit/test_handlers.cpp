// Handlers run straight from an options record, with no command line to parse: the record alone
// decides what is refused, what is sent and to whom.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/delete.h"
#include "cmd/migrate.h"
#include "cmd/sync.h"
#include "unit/local_server.h"

namespace tarrow {
namespace {

constexpr const char* kProject = "/api/edge-api/v1/projects/default";

// The refusal of an instance URL that holds a query or a fragment.
std::string badURL(const std::string& url) {
  return "the URL \"" + url +
         "\" holds \"?\" or \"#\": give the instance's address without a query or fragment\n";
}

class HandlerTest : public ::testing::Test {
 protected:
  // One server for the instance and the management API: it records each request and gives every
  // one the same answer.
  void SetUp() override {
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      std::string line = req.method + " " + req.target;
      if (req.has_header("apiKey")) line += " apiKey=" + req.get_header_value("apiKey");
      if (req.has_header("Authorization")) line += " " + req.get_header_value("Authorization");
      seen_.push_back(line);
      res.status = status_;
      res.set_content(body_, "application/json");
    };
    server_.server().Get(R"(/.*)", record);
    server_.server().Delete(R"(/.*)", record);
    server_.Start();
  }

  // Runs a handler in a context of captured streams, an empty environment and a working directory
  // without a .env.
  int run(const std::function<int(utils::Context&)>& handler) {
    std::ostringstream out, err;
    utils::Context ctx{.io = {out, err}, .env = {}, .workDir = "/nonexistent"};
    const int status = handler(ctx);
    out_ = out.str();
    err_ = err.str();
    return status;
  }

  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  test::LocalServer server_;
  int status_ = 200;
  std::string body_ = "{}";
  std::string out_, err_;

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// The slug and the connection, with nothing in the environment, come from the record.
TEST_F(HandlerTest, DeleteSendsTheRecordsSlugWithItsConnection) {
  body_ = R"({"message":"gone"})";
  const cmd::ConnectionFlags connection{.key = "from-record", .url = server_.url("")};
  const cmd::DeleteOptions opts{.connection = &connection, .slug = "hello"};
  EXPECT_EQ(run([&](utils::Context& ctx) { return cmd::runDelete(opts, ctx); }), 0);
  EXPECT_EQ(out_,
            "🗑️  Deleting function: hello\n"
            "✅ Delete successful!\n\n"
            "Response status code: 200\n"
            "Response content:\n"
            "{\n  \"message\": \"gone\"\n}\n");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(seen(), std::vector<std::string>{std::string("DELETE ") + kProject +
                                             "/functions/hello apiKey=from-record"});
}

// The settings are looked at first, then the slug; either failure sends nothing.
TEST_F(HandlerTest, DeleteRefusesBeforeSending) {
  struct Case {
    std::string url, slug, out;
  };
  const std::string good = server_.url("");
  for (const Case& c : std::vector<Case>{
           {good, "", "❌ Invalid function slug \"\": a function slug cannot be empty\n"},
           {good, "..",
            "❌ Invalid function slug \"..\": a function slug cannot be \".\" or \"..\"\n"},
           {good + "/?x", "..", "❌ Configuration load failed: " + badURL(good + "/?x")},
       }) {
    SCOPED_TRACE(c.url + " " + c.slug);
    const cmd::ConnectionFlags connection{.key = "k", .url = c.url};
    const cmd::DeleteOptions opts{.connection = &connection, .slug = c.slug};
    EXPECT_EQ(run([&](utils::Context& ctx) { return cmd::runDelete(opts, ctx); }), 1);
    EXPECT_EQ(out_, c.out);
  }
  EXPECT_EQ(seen(), std::vector<std::string>{});
}

// What sync and migrate refuse of their flags before the banner: the slug (unless --all), then
// sync's source URL, then the target URL; only the first fault is reported.
TEST_F(HandlerTest, TransferFlagChecks) {
  const std::string good = server_.url("");
  struct Case {
    const char* name;
    cmd::TransferFlags transfer;
    std::string sourceURL;  // sync's
    std::string out;        // for both commands; syncOut when sync's differs
    std::string syncOut;
  };
  const std::string emptySlug = "❌ Invalid function slug \"\": a function slug cannot be empty\n";
  for (const Case& c : std::vector<Case>{
           {"empty slug", {.targetURL = good, .targetKey = "t"}, good, emptySlug, ""},
           {"dot slug before bad URLs",
            {.slug = ".", .targetURL = good + "/#t", .targetKey = "t"},
            good + "/?s",
            "❌ Invalid function slug \".\": a function slug cannot be \".\" or \"..\"\n",
            ""},
           {"source URL before target URL",
            {.slug = "fn", .targetURL = good + "/#t", .targetKey = "t"},
            good + "/?s",
            "❌ Invalid --target-url: " + badURL(good + "/#t"),
            "❌ Invalid --source-url: " + badURL(good + "/?s")},
           {"target URL",
            {.all = true, .targetURL = "http://u:p@h/?t", .targetKey = "t"},
            good,
            "❌ Invalid --target-url: " + badURL("http://u:***@h/?t"),
            ""},
       }) {
    SCOPED_TRACE(c.name);
    const cmd::SyncOptions sync{.transfer = c.transfer, .sourceKey = "s", .sourceURL = c.sourceURL};
    EXPECT_EQ(run([&](utils::Context& ctx) { return cmd::runSync(sync, ctx); }), 1);
    EXPECT_EQ(out_, c.syncOut.empty() ? c.out : c.syncOut);
    const cmd::MigrateOptions migrate{
        .transfer = c.transfer, .sourceRef = "ref", .sourceToken = "tok", .managementBase = good};
    EXPECT_EQ(run([&](utils::Context& ctx) { return cmd::runMigrate(migrate, ctx); }), 1);
    EXPECT_EQ(out_, c.out);
  }
  EXPECT_EQ(seen(), std::vector<std::string>{});
}

// With --all a slug left in the record is no fault, and the list is asked of the source the
// record names: sync's instance with its key, migrate's management API with its token.
TEST_F(HandlerTest, TransferWithAllAsksTheRecordsSource) {
  status_ = 401;
  const cmd::TransferFlags transfer{
      .slug = "..", .all = true, .targetURL = "http://127.0.0.1:1", .targetKey = "t"};
  const cmd::SyncOptions sync{
      .transfer = transfer, .sourceKey = "source-key", .sourceURL = server_.url("")};
  EXPECT_EQ(run([&](utils::Context& ctx) { return cmd::runSync(sync, ctx); }), 1);
  EXPECT_NE(out_.find("📋 Step 1/3: Getting all functions list from source...\n"
                      "❌ Failed to get functions list (status code: 401)\n"),
            std::string::npos)
      << out_;
  const cmd::MigrateOptions migrate{.transfer = transfer,
                                    .sourceRef = "ref",
                                    .sourceToken = "tok",
                                    .managementBase = server_.url("/base")};
  EXPECT_EQ(run([&](utils::Context& ctx) { return cmd::runMigrate(migrate, ctx); }), 1);
  EXPECT_NE(out_.find("❌ Failed to get functions list (status code: 401)\n"), std::string::npos)
      << out_;
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        std::string("GET ") + kProject + "/functions apiKey=source-key",
                        "GET /base/v1/projects/ref/functions Bearer tok"}));
}

}  // namespace
}  // namespace tarrow
