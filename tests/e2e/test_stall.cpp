// An instance that accepts a request and never answers: the request ends once nothing has moved
// for TARROW_IDLE_TIMEOUT seconds, with a message that names the host.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/harness.h"

namespace tarrow::test {
namespace {

// Runs the tool against a server that holds its request unanswered, once for a list and once for a
// delete, and compares the whole output, the exit status and the time taken. Both cases share one
// server, so each turn holds its own route before the run, releases it afterwards and resets the
// server before the next turn.
TEST(Stall, SilenceEndsTheRequest) {
  StandIn server;
  server.SeedFunctions(R"([{"slug": "x"}])");
  const std::string url = server.url() + kFunctionsPath;
  // Starts with the quote that closes the URL, so the list case appends it straight to the URL
  // while the delete case first adds "/x".
  const std::string idle =
      "\": no byte sent or received for 2 s: 127.0.0.1 stopped answering (TARROW_IDLE_TIMEOUT "
      "sets the limit, in seconds)\n";
  struct Case {
    std::vector<std::string> args;
    std::string method, path, out;
  } cases[] = {
      {{"list"},
       "GET",
       kFunctionsPath,
       "📋 Fetching functions list...\n\n❌ Failed to fetch list: list request failed: Get \"" + url +
           idle},
      {{"delete", "-s", "x"},
       "DELETE",
       std::string(kFunctionsPath) + "/x",
       "🗑️  Deleting function: x\n❌ Delete failed: delete request failed: Delete \"" + url +
           "/x" + idle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    server.Hold(c.method, c.path);
    const auto start = Clock::now();
    const RunResult r = RunTarrow(c.args, {{"KORVANTA_API_URL", server.url()},
                                           {"KORVANTA_API_KEY", StandIn::kApiKey},
                                           {"TARROW_IDLE_TIMEOUT", "2"}});
    const auto took = Clock::now() - start;
    server.Release(c.method, c.path);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    // An end before 2 s would mean something other than the full idle limit stopped the run.
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(30));
    server.Reset();
  }
}

}  // namespace
}  // namespace tarrow::test
