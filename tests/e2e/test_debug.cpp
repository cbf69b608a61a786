// TARROW_DEBUG=1: where each setting came from and a line per request on standard error, standard
// output unchanged, and no key, token or password anywhere in either.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace tarrow::test {
namespace {

constexpr const char* kPassword = "pa55word-in-url";
constexpr const char* kTargetKey = "target-key-not-shown";
const std::string kDeployPath = std::string(kFunctionsPath) + "/deploy";

// The times vary from run to run; everything else is fixed.
std::string steady(const std::string& err) {
  return std::regex_replace(err, std::regex(" [0-9]+ ms"), " N ms");
}

// text as a regular expression that matches only itself.
std::string literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

void expectNoSecret(const RunResult& r, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    EXPECT_EQ(r.out.find(s), std::string::npos) << s << " in\n" << r.out;
    EXPECT_EQ(r.err.find(s), std::string::npos) << s << " in\n" << r.err;
  }
}

class DebugTest : public ::testing::Test {
 protected:
  // The same command with and without TARROW_DEBUG=1: standard output is the same.
  RunResult both(const std::vector<std::string>& args, Env env) {
    const RunResult plain = RunTarrow(args, env, dir.path());
    env["TARROW_DEBUG"] = "1";
    RunResult r = RunTarrow(args, env, dir.path());
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.status, plain.status);
    EXPECT_EQ(plain.err, "");
    return r;
  }

  StandIn server;
  TempDir dir;
  const std::string port = std::to_string(server.port());
  const std::string withPassword = "http://user:" + std::string(kPassword) + "@127.0.0.1:" + port;
  const std::string shown = "http://user:***@127.0.0.1:" + port;
};

TEST_F(DebugTest, SingleInstanceCommands) {
  dir.Write("korvanta/functions/hi/index.ts", "export {};\n");
  server.Override(
      OverrideRule{.method = "POST", .path = kDeployPath, .status = 201, .body = "{}"}.Times(0));
  RunResult r =
      both({"deploy", "hi", "-u", withPassword}, {{"KORVANTA_API_KEY", StandIn::kApiKey}});
  const std::string sent = std::to_string(server.Requests().back().bodySize);
  EXPECT_EQ(steady(r.err),
            "debug: API key from the environment variable KORVANTA_API_KEY (not shown)\n"
            "debug: API URL from the flag --url: " +
                shown + "\ndebug: POST " + shown + kDeployPath + "?slug=hi: status 201, sent " +
                sent + " bytes, received 2 bytes, N ms\n");
  expectNoSecret(r, {StandIn::kApiKey, kPassword});

  // From .env; a refusal is a request like any other.
  dir.Write(".env",
            "KORVANTA_API_KEY=wrong-key-from-file\nKORVANTA_API_URL=" + withPassword + "\n");
  r = both({"list"}, {});
  EXPECT_EQ(steady(r.err),
            "debug: API key from the .env file (KORVANTA_API_KEY) (not shown)\n"
            "debug: API URL from the .env file (KORVANTA_API_URL): " +
                shown + "\ndebug: GET " + shown + kFunctionsPath +
                ": status 401, sent 0 bytes, received 27 bytes, N ms\n");
  expectNoSecret(r, {"wrong-key-from-file", kPassword});

  // No answer at all: the failure is the line's end.
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  r = both({"secrets", "list"},
           {{"KORVANTA_API_KEY", StandIn::kApiKey}, {"KORVANTA_API_URL", closed}});
  const std::string url = closed + kSecretsPath;
  EXPECT_TRUE(steady(r.err).starts_with(
      "debug: API key from the environment variable KORVANTA_API_KEY (not shown)\n"
      "debug: API URL from the environment variable KORVANTA_API_URL: " +
      closed + "\ndebug: GET " + url + ": sent 0 bytes, received 0 bytes, N ms; failed: Get \"" +
      url + "\": "))
      << r.err;
  expectNoSecret(r, {StandIn::kApiKey});
}

// On a terminal the settings' URL is shown as the request lines are: what a cloned .env puts in
// it cannot reorder the line or reach the terminal as a control.
TEST_F(DebugTest, SettingsURLFilteredOnATerminal) {
  const std::string base = "http://127.0.0.1:" + std::to_string(ClosedPort());
  dir.Write(".env", "KORVANTA_API_KEY=k\nKORVANTA_API_URL=" + base + "/\u202E\u009B2J\n");
  const std::string screen = OnTerminal({"list"}, {{"TARROW_DEBUG", "1"}}, dir.path());
  const std::string shownURL = base + "/<U+202E>M-^[2J";
  EXPECT_NE(screen.find("debug: API URL from the .env file (KORVANTA_API_URL): " + shownURL + "\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("debug: GET " + shownURL + kFunctionsPath + ": "), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("\u202E"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\u009B"), std::string::npos) << screen;
}

// Every request of a transfer, made on worker threads too, whole lines; no key of either side.
TEST_F(DebugTest, TransferRequests) {
  server.SeedFunctions(R"([{"slug": "a", "files": [{"name": "index.ts", "content": "1"}]},)"
                       R"( {"slug": "b", "files": [{"name": "index.ts", "content": "2"}]}])");
  StandIn target({"--api-key", kTargetKey});
  const RunResult r = both({"sync", "--all", "--source-key", StandIn::kApiKey, "--source-url",
                            withPassword, "--target-key", kTargetKey, "--target-url", target.url()},
                           {});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string err = steady(r.err);
  EXPECT_TRUE(err.starts_with(
      "debug: source and target from their own flags (keys not shown); the environment's "
      "KORVANTA_* variables and .env are not read\n"
      "debug: target URL from the flag --target-url: " +
      target.url() +
      "\ndebug: bodies held ahead: at most 536870912 bytes (TARROW_AHEAD_BYTES sets it)\n"
      "debug: GET " +
      shown + kFunctionsPath + ": status 200, sent 0 bytes, received "))
      << err;
  for (const std::string slug : {"a", "b"}) {
    EXPECT_TRUE(std::regex_search(
        err, std::regex("\ndebug: GET " + literal(shown) + kFunctionsPath + "/" + slug +
                        "/body: status 200, sent 0 bytes, "
                        "received [0-9]+ bytes, N ms\n")))
        << err;
    EXPECT_TRUE(std::regex_search(
        err, std::regex("\ndebug: POST " + literal(target.url()) + kDeployPath + "\\?slug=" + slug +
                        ": status 20[01], sent [0-9]+ bytes, received [0-9]+ bytes, N ms\n")))
        << err;
  }
  // Nothing but those eight lines.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 8) << err;
  expectNoSecret(r, {StandIn::kApiKey, kTargetKey, kPassword});
}

}  // namespace
}  // namespace tarrow::test
