// Connections kept for a whole run: how many a transfer opens to each instance, and what becomes
// of a request whose kept connection dies under it. A GET may be sent again on a new connection;
// a deploy reaches the target at most once, and the report says what happened to it.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace tarrow::test {
namespace {

constexpr const char* kTargetKey = "target-key";
constexpr const char* kProjectRef = "abcdefghijklmnop";
const std::string kDeployPath = std::string(kFunctionsPath) + "/deploy";

std::string seeds(size_t n) {
  nlohmann::json fns = nlohmann::json::array();
  for (size_t i = 0; i < n; ++i) {
    const std::string slug = "f" + std::to_string(i);
    fns.push_back(
        {{"slug", slug},
         {"files", {{{"name", "index.ts"}, {"content", "console.log('" + slug + "');\n"}}}}});
  }
  return fns.dump();
}

// How many times each slug was deployed.
std::map<std::string, int> deploysBySlug(const std::vector<Recorded>& requests) {
  std::map<std::string, int> n;
  for (const Recorded& r : requests) {
    if (r.method == "POST" && r.path == kDeployPath) ++n[r.query];
  }
  return n;
}

// Whether the request came on a connection that had carried an earlier one.
bool onKeptConnection(const std::vector<Recorded>& requests, size_t index) {
  for (size_t i = 0; i < index; ++i) {
    if (requests[i].connection == requests[index].connection) return true;
  }
  return false;
}

class ReuseTest : public ::testing::Test {
 protected:
  ReuseTest() : source({"--api-key", StandIn::kApiKey}), target({"--api-key", kTargetKey}) {}

  RunResult sync(const Env& env = {}) {
    return RunTarrow({"sync", "--all", "--source-key", StandIn::kApiKey, "--source-url",
                      source.url(), "--target-key", kTargetKey, "--target-url", target.url()},
                     env, cwd.path());
  }

  StandIn source;
  StandIn target;
  TempDir cwd;
};

// The list, the bodies (up to four at a time) and the deploys share a few connections to each
// instance; with reuse turned off every request has its own.
TEST_F(ReuseTest, SyncOfFiftyKeepsAFewConnectionsToEachInstance) {
  source.SeedFunctions(seeds(50));
  RunResult r = sync();
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<Recorded> read = source.Requests();
  std::vector<Recorded> written = target.Requests();
  ASSERT_EQ(read.size(), 51u);
  ASSERT_EQ(written.size(), 50u);
  EXPECT_LE(ConnectionsUsed(read), 6u);
  EXPECT_LE(ConnectionsUsed(written), 6u);

  source.Reset();
  target.Reset();
  r = sync({{"TARROW_NO_REUSE", "1"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ConnectionsUsed(source.Requests()), 51u);
  EXPECT_EQ(ConnectionsUsed(target.Requests()), 50u);
}

TEST_F(ReuseTest, MigrateOfAThousandKeepsAFewConnectionsToEachInstance) {
  StandIn cloud({"--api-key", "unused", "--management-token", StandIn::kManagementToken});
  cloud.SeedFunctions(seeds(1000));
  const RunResult r = RunWithManagement(
      cloud.url(),
      {"migrate", "--all", "--source-ref", kProjectRef, "--source-token", StandIn::kManagementToken,
       "--target-key", kTargetKey, "--target-url", target.url()},
      {}, cwd.path());
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  std::vector<Recorded> read = cloud.Requests();
  std::vector<Recorded> written = target.Requests();
  ASSERT_EQ(read.size(), 1001u);
  ASSERT_EQ(written.size(), 1000u);
  EXPECT_LE(ConnectionsUsed(read), 50u);
  EXPECT_LE(ConnectionsUsed(written), 50u);
}

// The third of four deploys meets a fault on the kept connection it goes out on: the target
// closes or resets it after reading the deploy whole, before any answer (curl would send it
// again on a new connection by itself), cuts the answer short, or stalls past the idle limit.
// The deploy reaches the target once and reads as failed exactly as on a connection of its own;
// the other three are deployed, and the report counts them so.
TEST_F(ReuseTest, DeployMeetingAFaultOnAKeptConnectionIsSentOnce) {
  source.SeedFunctions(seeds(4));
  const std::string sent = "\n[3/4] Deploying: f2\n⚠️  Deploy failed: ";
  struct Case {
    const char* name;
    std::string line;  // what follows `sent`, up to the end of its line
  } cases[] = {
      {"close", "request failed: Post \"" + target.url() + kDeployPath +
                    "?slug=f2\": Empty reply from server"},
      {"reset", "request failed: Post \"" + target.url() + kDeployPath +
                    "?slug=f2\": Recv failure: Connection reset by peer"},
      {"cut", ""},
      {"stall", "request failed: Post \"" + target.url() + kDeployPath +
                    "?slug=f2\": no byte sent or received for 1 s: 127.0.0.1 stopped answering "
                    "(TARROW_IDLE_TIMEOUT sets the limit, in seconds)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string how = c.name;
    std::string outputs[2];
    for (int reuse = 1; reuse >= 0; --reuse) {
      source.Reset();
      target.Reset();
      const OverrideRule deployOfF2 =
          OverrideRule{.method = "POST", .path = kDeployPath}.Query("slug=f2");
      if (how == "close" || how == "reset") target.Override(OverrideRule(deployOfF2).Drop(how));
      if (how == "cut")
        target.Override(OverrideRule(deployOfF2).Body("{\"id\": \"x\"}").CutAfter(4));
      if (how == "stall") target.Hold("POST", kDeployPath, 1, 0, "slug=f2");
      Env env = {{"TARROW_IDLE_TIMEOUT", "1"}};
      if (!reuse) env.emplace("TARROW_NO_REUSE", "1");
      const RunResult r = sync(env);
      target.Release("POST", kDeployPath);
      EXPECT_EQ(r.status, 1);
      outputs[reuse] = r.out;
      const std::vector<Recorded> got = target.Requests();
      EXPECT_EQ(deploysBySlug(got),
                (std::map<std::string, int>{
                    {"slug=f0", 1}, {"slug=f1", 1}, {"slug=f2", 1}, {"slug=f3", 1}}));
      if (reuse) {
        ASSERT_EQ(got.size(), 4u);
        EXPECT_TRUE(onKeptConnection(got, 2));
      }
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    const size_t at = outputs[1].find(sent);
    ASSERT_NE(at, std::string::npos) << outputs[1];
    if (!c.line.empty()) {
      EXPECT_EQ(outputs[1].substr(at + sent.size(), c.line.size() + 1), c.line + "\n");
    }
    EXPECT_NE(outputs[1].find("   Successful: 3\n   Failed: 1\n\n❌ Failed to deploy:\n   - f2\n"),
              std::string::npos)
        << outputs[1];
  }
}

// A body whose kept connection dies before any answer is asked for again on a new connection,
// and the download succeeds; one cut short after some bytes came fails as it always did. Which
// connection the body goes out on depends on the fetches beside it: one that went out on a
// connection of its own and died is not asked for again, and the report says it failed.
TEST_F(ReuseTest, BodyOnADeadKeptConnectionIsAskedForAgain) {
  source.SeedFunctions(seeds(6));
  const std::string path = std::string(kFunctionsPath) + "/f5/body";
  const std::string ok = "\n[6/6] Downloading: f5\n✅ Download successful (1 file(s))\n";
  const std::string failed = "\n[6/6] Downloading: f5\n⚠️  Download failed: ";
  for (const std::string how : {"close", "reset", "cut"}) {
    SCOPED_TRACE(how);
    source.Reset();
    target.Reset();
    const OverrideRule body{.method = "GET", .path = path};
    if (how == "cut") {
      source.Override(OverrideRule(body).Body(std::string(4096, 'x')).CutAfter(100));
    } else {
      source.Override(OverrideRule(body).Drop(how));
    }
    const RunResult r = sync();
    const std::vector<Recorded> got = source.Requests();
    std::vector<size_t> asked;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i].path == path) asked.push_back(i);
    }
    ASSERT_FALSE(asked.empty());
    const bool again = how != "cut" && onKeptConnection(got, asked[0]);
    EXPECT_EQ(asked.size(), again ? 2u : 1u);
    EXPECT_NE(r.out.find(again ? ok : failed), std::string::npos) << r.out;
    if (how == "cut") {
      EXPECT_NE(r.out.find(failed + "failed to read response data: transfer closed with 3996 "
                                    "bytes remaining to read\n"),
                std::string::npos)
          << r.out;
    }
    EXPECT_EQ(deploysBySlug(target.Requests()).size(), again ? 6u : 5u);
  }
}

}  // namespace
}  // namespace tarrow::test
