// A transfer ended by SIGINT or SIGTERM: before it dies of the signal, one line on standard error
// says how many functions reached the target, which ones, and which deploy was under way.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace tarrow::test {
namespace {

const std::string kDeployPath = std::string(kFunctionsPath) + "/deploy";

std::string seeds(const std::vector<std::string>& slugs) {
  std::string json = "[";
  for (const std::string& s : slugs) {
    json += (json.size() > 1 ? "," : "") + std::string(R"({"slug": ")") + s +
            R"(", "files": [{"name": "index.ts", "content": "export {};"}]})";
  }
  return json + "]";
}

TEST(InterruptedTransferTest, SaysWhatWasDeployed) {
  struct Case {
    const char* name;
    int signal;
    std::vector<std::string> slugs;
    int deployedFirst;  // deploys answered before the one held; -1: hold the first body instead
    std::string line;
    bool firstCut = false;  // the first deploy's answer breaks off after its 201
  } cases[] = {
      {"Ctrl-C in step 3",
       SIGINT,
       {"a", "b", "c", "d"},
       2,
       "⚠️  Interrupted: 2 of 4 function(s) deployed to the target (a, b); the deploy of c was "
       "under way, and the target may or may not have it\n"},
      {"SIGTERM, many deployed",
       SIGTERM,
       {"f1", "f2", "f3", "f4", "f5"},
       4,
       "⚠️  Interrupted: 4 of 5 function(s) deployed to the target (first f1, last f4); the "
       "deploy of f5 was under way, and the target may or may not have it\n"},
      {"the first deploy",
       SIGINT,
       {"a", "b"},
       0,
       "⚠️  Interrupted: 0 of 2 function(s) deployed to the target; the deploy of a was under "
       "way, and the target may or may not have it\n"},
      // A slug is cut in the line, however long.
      {"long slug",
       SIGINT,
       {std::string(200, 'x'), "b"},
       1,
       "⚠️  Interrupted: 1 of 2 function(s) deployed to the target (" + std::string(80, 'x') +
           "…); the deploy of b was under way, and the target may or may not have it\n"},
      // A deploy that failed after the target's success status may be there: the line says so.
      {"the first answer cut after its 201",
       SIGINT,
       {"a", "b", "c"},
       2,
       "⚠️  Interrupted: 1 of 3 function(s) deployed to the target (b); 1 more may be there "
       "(a: "
       "it failed after the target's success status); the deploy of c was under way, and the "
       "target may or may not have it\n",
       true},
      {"Ctrl-C in step 2",
       SIGINT,
       {"a", "b"},
       -1,
       "⚠️  Interrupted before any deploy: no function was deployed to the target\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn source;
    StandIn target({"--api-key", "target-key"});
    TempDir cwd;
    source.SeedFunctions(seeds(c.slugs));
    const std::string body = std::string(kFunctionsPath) + "/" + c.slugs[0] + "/body";
    if (c.firstCut) {
      target.Override({.method = "POST",
                       .path = kDeployPath,
                       .status = 201,
                       .body = R"({"ok":true})",
                       .cutAfter = 3});
    }
    if (c.deployedFirst < 0) {
      source.Hold("GET", body);
    } else {
      target.Hold("POST", kDeployPath, 1, c.deployedFirst);
    }
    LiveTarrow t({"sync", "--all", "--source-key", StandIn::kApiKey, "--source-url", source.url(),
                  "--target-key", "target-key", "--target-url", target.url()},
                 {}, Stdout::Pipe, cwd.path());
    if (c.deployedFirst < 0) {
      ASSERT_TRUE(source.WaitForHeld("GET", body));
    } else {
      const std::string held = c.slugs[static_cast<size_t>(c.deployedFirst)];
      ASSERT_TRUE(t.ReadUntil("] Deploying: " + held + "\n")) << t.out();
      ASSERT_TRUE(target.WaitForHeld("POST", kDeployPath)) << t.out();
    }
    t.Signal(c.signal);
    const RunResult r = t.Finish();
    source.Release("GET", body);
    target.Release("POST", kDeployPath);
    EXPECT_EQ(r.status, 128 + c.signal);
    EXPECT_EQ(r.err, c.line);
    // The report was never printed: the run ended where the line says.
    EXPECT_EQ(r.out.find("Sync Details"), std::string::npos) << r.out;
  }
}

// Two signals at once, each taken by a thread of its own: one line, one death.
TEST(InterruptedTransferTest, TwoSignalsAtOnceGiveOneLine) {
  StandIn source;
  StandIn target({"--api-key", "target-key"});
  TempDir cwd;
  source.SeedFunctions(seeds({"a", "b"}));
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE(attempt);
    target.Reset();
    target.Hold("POST", kDeployPath, 1, 1);
    LiveTarrow t({"sync", "--all", "--source-key", StandIn::kApiKey, "--source-url", source.url(),
                  "--target-key", "target-key", "--target-url", target.url()},
                 {}, Stdout::Pipe, cwd.path());
    ASSERT_TRUE(t.ReadUntil("] Deploying: b\n")) << t.out();
    ASSERT_TRUE(target.WaitForHeld("POST", kDeployPath)) << t.out();
    ::kill(t.pid(), SIGINT);
    ::kill(t.pid(), SIGTERM);
    const RunResult r = t.Finish();
    target.Release("POST", kDeployPath);
    EXPECT_TRUE(r.status == 128 + SIGINT || r.status == 128 + SIGTERM) << r.status;
    EXPECT_EQ(
        r.err,
        "⚠️  Interrupted: 1 of 2 function(s) deployed to the target (a); the deploy of b was "
        "under way, and the target may or may not have it\n");
  }
}

}  // namespace
}  // namespace tarrow::test
