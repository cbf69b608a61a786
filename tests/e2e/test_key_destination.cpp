// The API key goes only to a URL the user chose: a URL that only the working directory's .env
// file names gets the key from that file alone, never the user's exported one or a flag's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

namespace tarrow::test {
namespace {

// What every user of the machine reads of a running tool's command line.
std::string cmdline(pid_t pid) {
  std::string text;
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY);
  char buf[4096];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(n));
  }
  if (fd >= 0) ::close(fd);
  return text;
}

// Keys given as flags are gone from /proc/PID/cmdline while the tool works, in every spelling,
// and the tool still uses them: the held requests then succeed.
TEST(KeyDestinationTest, KeysHiddenFromTheProcessList) {
  StandIn source({"--api-key", "source-key-1234"});
  StandIn target({"--api-key", "target-key-5678"});
  source.SeedFunctions(R"([{"slug": "a", "files": [{"name": "index.ts", "content": "1"}]}])");
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    StandIn& held;
    std::string method, path;
  } cases[] = {
      {{"sync", "--all", "--source-key", "source-key-1234", "--source-url", source.url(),
        "--target-key=target-key-5678", "--target-url", target.url()},
       source,
       "GET",
       kFunctionsPath},
      {{"list", "-ksource-key-1234", "-u", source.url()}, source, "GET", kFunctionsPath},
      {{"-k", "source-key-1234", "list", "-u", source.url()}, source, "GET", kFunctionsPath},
      {{"list", "--key", "source-key-1234", "-u", source.url()}, source, "GET", kFunctionsPath},
      // A flag given twice: the value that lost is on the line as well.
      {{"list", "-k", "old-key-1234", "--key=source-key-1234", "-u", source.url()},
       source,
       "GET",
       kFunctionsPath},
      // A TAB's request too.
      {{"__completeNoDesc", "delete", "--key=source-key-1234", "-u", source.url(), "-s", ""},
       source,
       "GET",
       kFunctionsPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    c.held.Reset();
    c.held.Hold(c.method, c.path);
    LiveTarrow t(c.args, {}, Stdout::Pipe, dir.path());
    ASSERT_TRUE(c.held.WaitForHeld(c.method, c.path));
    const std::string shown = cmdline(t.pid());
    EXPECT_NE(shown.find(c.args[0]), std::string::npos);  // the line itself is still there
    EXPECT_EQ(shown.find("-1234"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("-5678"), std::string::npos) << shown;
    c.held.Release(c.method, c.path);
    EXPECT_EQ(t.Finish().status, 0);
  }
}

}  // namespace
}  // namespace tarrow::test
