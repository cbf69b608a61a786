// `sync` and `migrate` end to end: two instance stand-ins as source and target, and a stand-in
// serving the management API on the address compiled into the test binary.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace tarrow::test {
namespace {

constexpr const char* kTargetKey = "target-key";
constexpr const char* kProjectRef = "abcdefghijklmnop";
const std::string kProjectPath = std::string("/v1/projects/") + kProjectRef + "/functions";
const std::string kRule = "\n" + std::string(50, '=') + "\n";
const std::string kAllFailed = "\n❌ All functions failed to download\n";
const std::string kTokenTips =
    "\nTip: Please ensure you are using a valid Personal Access Token\n"
    "Create at: Korvanta Dashboard > Account > Access Tokens\n";

// A port on which nothing listens: bound once to learn a free number, then released.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return 1;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Names of the entries of a directory, "." and ".." left out.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

class TransferTest : public ::testing::Test {
 protected:
  TransferTest()
      : source({"--api-key", StandIn::kApiKey}), target({"--api-key", kTargetKey}) {}

  RunResult sync(std::vector<std::string> args, const std::string& sourceURL = "") {
    args.insert(args.begin(), "sync");
    for (const std::string& a : {std::string("--source-key"), std::string(StandIn::kApiKey),
                                  std::string("--source-url"),
                                  sourceURL.empty() ? source.url() : sourceURL,
                                  std::string("--target-key"), std::string(kTargetKey),
                                  std::string("--target-url"), target.url()}) {
      args.push_back(a);
    }
    return RunTarrow(args, {}, cwd.path());
  }

  std::string syncBanner(const std::string& headline, const std::string& sourceURL = "") {
    return "🔄 Starting Edge Functions sync\n   Source: " +
           (sourceURL.empty() ? source.url() : sourceURL) + "\n   Target: " + target.url() +
           "\n\n" + headline;
  }

  // Nothing may land in the working directory, and nothing may reach the target when nothing
  // was downloaded.
  void expectNoTraces() {
    EXPECT_EQ(entries(cwd.path()), std::vector<std::string>{});
    EXPECT_EQ(target.Requests().size(), 0u);
  }

  StandIn source;
  StandIn target;
  TempDir cwd;
};

const std::string kSyncAll = "📋 Step 1/3: Getting all functions list from source...\n";
const std::string kSyncSingle = "📋 Step 1/3: Preparing to sync single function...\n";
const std::string kSyncStep2 = "\n📥 Step 2/3: Downloading functions from source...\n";

TEST_F(TransferTest, SyncListAnswersThatEndTheRun) {
  struct Case {
    const char* name;
    int status;
    std::string body, out;
  } cases[] = {
      // No tip after a 401 for an instance source.
      {"401", 401, R"({"error":"Invalid API key"})",
       "❌ Failed to get functions list (status code: 401)\n{\"error\":\"Invalid API key\"}\n"},
      {"500, empty body", 500, "", "❌ Failed to get functions list (status code: 500)\n\n"},
      {"empty array", 200, "[]", "❌ No functions found\n"},
      {"null", 200, "null", "❌ No functions found\n"},
      {"object", 200, R"({"functions":[]})",
       "❌ Failed to parse functions list: cannot decode object into a list of functions\n"
       "Response: {\"functions\":[]}\n"},
      {"version as text", 200, R"([{"slug":"a","version":"3"}])",
       "❌ Failed to parse functions list: cannot decode string into field \"version\" of type "
       "int32 (function #1)\nResponse: [{\"slug\":\"a\",\"version\":\"3\"}]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source.Reset();
    source.Override({.method = "GET", .path = kFunctionsPath, .status = c.status, .body = c.body});
    const RunResult r = sync({"--all"});
    EXPECT_EQ(r.out, syncBanner(kSyncAll) + c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(source.Requests().size(), 1u);
  }
  expectNoTraces();
}

TEST_F(TransferTest, SyncListTransportFailures) {
  // Nothing listening: the transport error names the request.
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
  RunResult r = sync({"--all"}, closed);
  const std::string head = syncBanner(kSyncAll, closed) +
                           "❌ Failed to get functions list: list request failed: Get \"" + closed +
                           kFunctionsPath + "\": ";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  EXPECT_EQ(r.out.find('\n', head.size()), r.out.size() - 1) << r.out;
  EXPECT_EQ(r.status, 1);

  // The connection cut halfway through the list.
  source.Override(OverrideSpec{.method = "GET", .path = kFunctionsPath}
                      .Body(R"([{"slug":"one"},{"slug":"two"}])")
                      .CutAfter(10));
  r = sync({"--all"});
  const std::string cut =
      syncBanner(kSyncAll) + "❌ Failed to get functions list: failed to read response: ";
  EXPECT_EQ(r.out.substr(0, cut.size()), cut) << r.out;
  EXPECT_EQ(r.status, 1);
  expectNoTraces();
}

// --- migrate -------------------------------------------------------------------------------

class MigrateTest : public TransferTest {
 protected:
  MigrateTest()
      : cloud({"--port", "47321", "--api-key", "unused", "--management-token",
               StandIn::kManagementToken}) {}

  RunResult migrate(std::vector<std::string> args,
                    const std::string& token = StandIn::kManagementToken) {
    args.insert(args.begin(), "migrate");
    for (const std::string& a :
         {std::string("--source-ref"), std::string(kProjectRef), std::string("--source-token"),
          token, std::string("--target-key"), std::string(kTargetKey),
          std::string("--target-url"), target.url()}) {
      args.push_back(a);
    }
    return RunTarrow(args, {}, cwd.path());
  }

  std::string migrateBanner(const std::string& headline) {
    return std::string("🚀 Starting Edge Functions migration\n   Source project: ") + kProjectRef +
           " (Korvanta Cloud)\n   Target: " + target.url() + "\n\n" + headline;
  }

  StandIn cloud;
};

const std::string kMigrateAll = "📋 Step 1/3: Getting all functions list...\n";
const std::string kMigrateSingle = "📋 Step 1/3: Preparing to migrate single function...\n";
const std::string kMigrateStep2 = "\n📥 Step 2/3: Downloading functions...\n";

TEST_F(MigrateTest, ListAnswersThatEndTheRun) {
  struct Case {
    const char* name;
    int status;
    std::string body, out;
  } cases[] = {
      {"401 brings the token tips after the body", 401, R"({"message":"Unauthorized"})",
       "❌ Failed to get functions list (status code: 401)\n{\"message\":\"Unauthorized\"}\n" +
           kTokenTips},
      {"403 brings none", 403, "forbidden",
       "❌ Failed to get functions list (status code: 403)\nforbidden\n"},
      {"empty array", 200, "[]", "❌ No functions found\n"},
      {"null", 200, " null ", "❌ No functions found\n"},
      {"slug that is not text", 200, R"([{"slug":"a"},{"slug":7}])",
       "❌ Failed to parse functions list: cannot decode number into field \"slug\" of type "
       "string (function #2)\nResponse: [{\"slug\":\"a\"},{\"slug\":7}]\n"},
      {"element that is not an object", 200, R"(["a"])",
       "❌ Failed to parse functions list: cannot decode string into function #1\n"
       "Response: [\"a\"]\n"},
      {"two values", 200, "[] []",
       "❌ Failed to parse functions list: " /* decoder text checked below */},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.Reset();
    cloud.Override({.method = "GET", .path = kProjectPath, .status = c.status, .body = c.body});
    const RunResult r = migrate({"--all"});
    const std::string want = migrateBanner(kMigrateAll) + c.out;
    if (std::string(c.name) == "two values") {
      EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
      EXPECT_NE(r.out.find("\nResponse: [] []\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, want);
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(cloud.Requests().size(), 1u);
  }
  expectNoTraces();
}

TEST_F(MigrateTest, WrongTokenIsRefusedByTheCloud) {
  const RunResult r = migrate({"--all"}, "not-the-token");
  EXPECT_EQ(r.out, migrateBanner(kMigrateAll) +
                       "❌ Failed to get functions list (status code: 401)\n"
                       "{\"message\":\"Unauthorized\"}\n" +
                       kTokenTips);
  EXPECT_EQ(r.status, 1);
  const auto got = cloud.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, kProjectPath);
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer not-the-token");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].Header("apiKey"), std::nullopt);
}

TEST_F(MigrateTest, SingleFunctionWhoseBodyIsRefused) {
  // No list request, and no tip after a 401 on the body.
  cloud.Override({.method = "GET", .path = kProjectPath + "/hello/body", .status = 401,
                  .body = R"({"message":"Unauthorized"})"});
  const RunResult r = migrate({"-s", "hello", "--name", "Hello"});
  EXPECT_EQ(r.out, migrateBanner(kMigrateSingle) + "Function: hello\n" + kMigrateStep2 +
                       "\n[1/1] Downloading: hello\n"
                       "⚠️  Download failed (status code: 401): {\"message\":\"Unauthorized\"}\n" +
                       kAllFailed);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  const auto got = cloud.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, kProjectPath + "/hello/body");
  EXPECT_EQ(got[0].Header("Authorization"), std::string("Bearer ") + StandIn::kManagementToken);
  expectNoTraces();
}

TEST_F(MigrateTest, HostileSlugsStayInsideTheirSegment) {
  // Extra members of any type are passed over; a missing or null slug is an empty one. No
  // function is stored, so every body request meets the cloud's 404, each on its own line.
  cloud.Override({.method = "GET", .path = kProjectPath, .body = R"([
      {"slug":"../x","id":1,"tags":["a",{"b":null}],"meta":{"slug":5}},
      {"slug":"a?b"},{"slug":"a/b"},{"SLUG":"upper"},{"name":"none"},null,{"slug":null}])"});
  const RunResult r = migrate({"--all", "--name", "ignored"});
  const std::string notFound =
      "⚠️  Download failed (status code: 404): {\"message\":\"Function not found\"}\n";
  const std::vector<std::string> slugs = {"../x", "a?b", "a/b", "upper", "", "", ""};
  std::string want = migrateBanner(kMigrateAll) + "✅ Found 7 function(s):\n";
  for (const auto& s : slugs) want += "   - " + s + "\n";
  want += kMigrateStep2;
  for (size_t i = 0; i < slugs.size(); ++i) {
    want += "\n[" + std::to_string(i + 1) + "/7] Downloading: " + slugs[i] + "\n";
    // An empty slug leaves an empty segment, which the cloud's routes do not know.
    want += slugs[i].empty() ? "⚠️  Download failed (status code: 404): {\"error\":\"not found\"}\n"
                             : notFound;
  }
  EXPECT_EQ(r.out, want + kAllFailed);
  EXPECT_EQ(r.status, 1);

  const auto got = cloud.Requests();
  ASSERT_EQ(got.size(), 8u);
  const std::vector<std::string> targets = {"..%2Fx", "a%3Fb", "a%2Fb", "upper", "", "", ""};
  for (size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(got[i + 1].target, kProjectPath + "/" + targets[i] + "/body");
  }
  expectNoTraces();
}

TEST_F(MigrateTest, BodyRequestCutOff) {
  cloud.Override(OverrideSpec{.method = "GET", .path = kProjectPath + "/hello/body"}
                     .Body(std::string(4096, 'x'))
                     .CutAfter(100));
  const RunResult r = migrate({"-s", "hello"});
  const std::string head = migrateBanner(kMigrateSingle) + "Function: hello\n" + kMigrateStep2 +
                           "\n[1/1] Downloading: hello\n⚠️  Download failed: failed to read response: ";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  EXPECT_TRUE(r.out.ends_with(kAllFailed)) << r.out;
  EXPECT_EQ(r.status, 1);
  expectNoTraces();
}

TEST_F(MigrateTest, ThousandsOfFunctions) {
  constexpr int kCount = 2000;
  std::string list = "[";
  for (int i = 0; i < kCount; ++i) list += (i ? ",{\"slug\":\"f" : "{\"slug\":\"f") + std::to_string(i) + "\"}";
  list += "]";
  cloud.Override({.method = "GET", .path = kProjectPath, .body = list});
  const RunResult r = migrate({"--all"});
  EXPECT_NE(r.out.find("✅ Found 2000 function(s):\n   - f0\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n[2000/2000] Downloading: f1999\n⚠️  Download failed (status code: 404)"),
            std::string::npos);
  EXPECT_TRUE(r.out.ends_with(kAllFailed));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(cloud.Requests().size(), kCount + 1u);
  expectNoTraces();
}

}  // namespace
}  // namespace tarrow::test
