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

// A deploy whose kept connection the target closes or resets after reading it whole, before any
// answer: curl would send it again on a new connection by itself. It reaches the target once and
// reads as failed, exactly as on a connection of its own; the other functions are deployed.
TEST_F(ReuseTest, DeployOnADeadKeptConnectionIsNotSentAgain) {
  source.SeedFunctions(seeds(4));
  const std::pair<const char*, const char*> cases[] = {
      {"close", "Empty reply from server"}, {"reset", "Recv failure: Connection reset by peer"}};
  for (const auto& [how, cause] : cases) {
    SCOPED_TRACE(how);
    std::string outputs[2];
    for (int reuse = 1; reuse >= 0; --reuse) {
      source.Reset();
      target.Reset();
      target.Override(
          OverrideRule{.method = "POST", .path = kDeployPath}.Query("slug=f2").Drop(how));
      const RunResult r = sync(reuse ? Env{} : Env{{"TARROW_NO_REUSE", "1"}});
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
    EXPECT_NE(
        outputs[1].find("\n[3/4] Deploying: f2\n⚠️  Deploy failed: request failed: Post \"" +
                        target.url() + kDeployPath + "?slug=f2\": " + cause + "\n\n"),
        std::string::npos)
        << outputs[1];
    EXPECT_NE(outputs[1].find("   Successful: 3\n   Failed: 1\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarrow::test
