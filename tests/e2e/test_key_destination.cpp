// The API key goes only to a URL the user chose: a URL that only the working directory's .env
// file names gets the key from that file alone, never the user's exported one or a flag's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace tarrow::test {
namespace {

const std::string kRefused =
    "❌ Configuration load failed: the API URL comes from the .env file and the API key from ";
const std::string kWaysOut =
    "; the key is sent only to a URL you chose: put KORVANTA_API_KEY in the .env file too, or "
    "give the URL by --url or KORVANTA_API_URL\n";

TEST(KeyDestinationTest, EveryCommandThatTalksToOneInstance) {
  StandIn server;
  server.SeedFunctions(R"([{"slug": "x", "files": [{"name": "index.ts", "content": "1"}]}])");
  TempDir dir;
  dir.Write("korvanta/functions/x/index.ts", "1");
  const std::string key = StandIn::kApiKey;
  const std::vector<std::vector<std::string>> commands = {{"list"},
                                                          {"delete", "-s", "x"},
                                                          {"deploy", "x"},
                                                          {"download", "-s", "x", "-o", "out"},
                                                          {"secrets", "list"},
                                                          {"secrets", "set", "A=1"},
                                                          {"secrets", "unset", "A"}};
  struct Case {
    const char* what;
    std::string dotEnv;
    Env env;
    std::vector<std::string> flags;
    std::string refusal;  // "" : accepted
  } cases[] = {
      {"URL in .env, key exported",
       "KORVANTA_API_URL=" + server.url() + "\n",
       {{"KORVANTA_API_KEY", key}},
       {},
       "the environment variable KORVANTA_API_KEY"},
      {"URL in .env, key by flag",
       "KORVANTA_API_URL=" + server.url() + "\n",
       {},
       {"--key", key},
       "the flag --key"},
      {"both in .env",
       "KORVANTA_API_URL=" + server.url() + "\nKORVANTA_API_KEY=" + key + "\n",
       {},
       {},
       ""},
      {"URL by flag, key exported",
       "KORVANTA_API_URL=http://127.0.0.1:1\n",
       {{"KORVANTA_API_KEY", key}},
       {"--url", server.url()},
       ""},
  };
  for (const Case& c : cases) {
    dir.Write(".env", c.dotEnv);
    for (std::vector<std::string> args : commands) {
      SCOPED_TRACE(std::string(c.what) + ": " + args[0] + " " + args[1 % args.size()]);
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      server.Reset();
      const RunResult r = RunTarrow(args, c.env, dir.path());
      if (!c.refusal.empty()) {
        EXPECT_NE(r.out.find(kRefused + c.refusal + kWaysOut), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(server.Requests().empty());
      } else {
        EXPECT_EQ(r.out.find("Configuration load failed"), std::string::npos) << r.out;
        EXPECT_FALSE(server.Requests().empty());
      }
    }
    // Completion says nothing and asks nothing where the command would refuse.
    std::vector<std::string> tabArgs = {"__completeNoDesc", "delete"};
    tabArgs.insert(tabArgs.end(), c.flags.begin(), c.flags.end());
    tabArgs.insert(tabArgs.end(), {"-s", ""});
    const RunResult tab = RunTarrow(tabArgs, c.env, dir.path());
    EXPECT_EQ(tab.out, c.refusal.empty() ? "x\n:4\n" : ":4\n") << c.what;
  }
}

}  // namespace
}  // namespace tarrow::test
