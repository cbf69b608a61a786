// Output as it happens: lines reach the pipe while the command still waits for its server, and
// output that cannot be written ends the command.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace tarrow::test {
namespace {

Env settings(const StandIn& server) {
  return {{"KORVANTA_API_URL", server.url()}, {"KORVANTA_API_KEY", StandIn::kApiKey}};
}

std::string seed(const std::vector<std::string>& slugs) {
  nlohmann::json all = nlohmann::json::array();
  for (const std::string& slug : slugs) {
    // The extra pair of braces around the file makes files an array with one object; without it
    // nlohmann::json would build a plain object.
    all.push_back({{"slug", slug},
                   {"files", {{{"name", "index.ts"}, {"content", "export const n = 1;\n"}}}}});
  }
  return all.dump();
}

TEST(Output, ListHeadlineShowsWhileTheAnswerIsHeld) {
  StandIn server;
  server.SeedFunctions(seed({"hello"}));
  // The hold is placed before the tool starts; otherwise the answer could be out before the test
  // looks.
  server.Hold("GET", kFunctionsPath);
  LiveTarrow tool({"list"}, settings(server));
  EXPECT_TRUE(tool.ReadUntil("📋 Fetching functions list...\n\n")) << tool.out();
  // Once the request has arrived, the tool has nothing to do but wait, so the exact comparison
  // below is meaningful.
  EXPECT_TRUE(server.WaitForHeld("GET", kFunctionsPath));
  EXPECT_EQ(tool.out(), "📋 Fetching functions list...\n\n");  // nothing more before the answer
  EXPECT_EQ(server.Release("GET", kFunctionsPath), 1u);
  const RunResult r = tool.Finish();
  // The cut falls after the first colon that ends a line, the one in the count line, so the
  // listing itself is left out.
  EXPECT_EQ(r.out.substr(0, r.out.find(":\n") + 2),
            "📋 Fetching functions list...\n\n✅ Found 1 function(s):\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Output, SyncShowsEachStepWhileTheNextBodyIsHeld) {
  StandIn source;
  // A key of its own makes the target refuse a request sent with the source's key.
  StandIn target({"--api-key", "target-key"});
  source.SeedFunctions(seed({"alpha", "beta"}));
  const std::string betaBody = std::string(kFunctionsPath) + "/beta/body";
  // Holding only beta's body lets alpha finish, so its success line must show while beta is still
  // pending.
  source.Hold("GET", betaBody);
  LiveTarrow tool({"sync", "--all", "--source-key", StandIn::kApiKey, "--source-url", source.url(),
                   "--target-key", "target-key", "--target-url", target.url()});
  EXPECT_TRUE(
      tool.ReadUntil("\n[1/2] Downloading: alpha\n✅ Download successful (1 file(s))\n"
                     "\n[2/2] Downloading: beta\n"))
      << tool.out();
  EXPECT_TRUE(source.WaitForHeld("GET", betaBody));
  EXPECT_EQ(source.Release("GET", betaBody), 1u);
  const RunResult r = tool.Finish();
  EXPECT_NE(r.out.find("🎉 Sync completed!\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
  // One request for each of the two functions.
  EXPECT_EQ(target.Requests().size(), 2u);
}

TEST(Output, StandardOutputThatCannotBeWritten) {
  StandIn server;
  server.SeedFunctions(seed({"hello"}));
  struct Case {
    const char* name;
    Stdout kind;
    std::string err;  // a reader that went away is not told anything
  } cases[] = {
      {"full", Stdout::Full, "❌ Failed to write to standard output: no space left on device\n"},
      {"closed", Stdout::Closed, "❌ Failed to write to standard output: bad file descriptor\n"},
      {"reader gone", Stdout::ReaderGone, ""},
  };
  for (const Case& c : cases) {
    // version needs no server, list does; both must fail in the same way at their first line.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"version"}, std::vector<std::string>{"list"}}) {
      SCOPED_TRACE(std::string(c.name) + " " + args[0]);
      // Clears the count, so that the zero below speaks for this run alone.
      server.Reset();
      LiveTarrow tool(args, settings(server), c.kind);
      const RunResult r = tool.Finish();
      EXPECT_EQ(r.err, c.err);
      // This holds for the departed reader too, where SIGPIPE would by default kill the process.
      EXPECT_EQ(r.status, 1);
      // The first line already failed: the list was never asked for.
      EXPECT_EQ(server.Requests().size(), 0u);
    }
  }
}

}  // namespace
}  // namespace tarrow::test
