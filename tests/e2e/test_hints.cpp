// The hints where a newcomer gets stuck: one line on standard error after the failure it explains,
// shown on a terminal, and never through a pipe, where every command prints exactly what it did.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base64.h"
#include "e2e/harness.h"
#include "e2e/pty.h"
#include "eszip.h"

namespace tarrow::test {
namespace {

// A function whose bundle the built-in reader leaves to Deno: a redirect to a module it lacks.
std::string seedForDeno(const std::string& slug) {
  const std::vector<standin::EszipModule> modules = {{"/src/index.ts", "export {};\n"},
                                                     {"/src/gone.ts", "/src/missing.ts", true}};
  return nlohmann::json::array(
             {{{"slug", slug},
               {"eszip_base64", standin::Base64Encode(standin::WriteEszip(modules))}}})
      .dump();
}

const std::string kDenoHint =
    "this bundle needs Deno, and no deno is on PATH: the built-in reader left it to Deno (a "
    "module the reader does not find); install Deno (npm install -g deno, or see "
    "https://deno.com) so that deno is on PATH";

class HintTest : public ::testing::Test {
 protected:
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
    std::string hint;     // after "💡 Hint: "
    std::string after{};  // the hint follows the line that holds this; empty: the last line
  };

  // On a terminal the screen is the plain output and the hint after it; through pipes, the plain
  // output alone and nothing on standard error.
  void expectHint(const Case& c) {
    SCOPED_TRACE(c.name);
    const RunResult plain = RunTarrow(c.args, c.env, dir.path());
    EXPECT_EQ(plain.status, 1) << plain.out;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out.find("💡"), std::string::npos) << plain.out;
    Env env = c.env;
    env["TERM"] = "xterm";
    PtyTarrow t(c.args, env, dir.path(), /*stderrOnPipe=*/false);
    EXPECT_EQ(t.Finish(), 1);
    size_t at = plain.out.size();
    if (!c.after.empty()) at = plain.out.find('\n', plain.out.find(c.after) + c.after.size()) + 1;
    std::string shown = plain.out;
    shown.insert(std::min(at, shown.size()), "💡 Hint: " + c.hint + "\n");
    EXPECT_EQ(Screen(t.term()), Screen(shown));
  }

  Env settings(const std::string& url, const std::string& key = StandIn::kApiKey) const {
    return {{"KORVANTA_API_URL", url}, {"KORVANTA_API_KEY", key}};
  }

  StandIn server;
  TempDir dir;
};

TEST_F(HintTest, URLsThatCannotWork) {
  const std::string port = std::to_string(server.port());
  const Case cases[] = {
      {"trailing slash",
       {"list"},
       settings(server.url() + "/"),
       "the URL from the environment variable KORVANTA_API_URL ends with \"/\", so the "
       "request went to \"//api/...\"; give it without the trailing \"/\""},
      {"trailing slash, by flag",
       {"delete", "-s", "x", "-u", server.url() + "/"},
       {{"KORVANTA_API_KEY", StandIn::kApiKey}},
       "the URL from the flag --url ends with \"/\", so the request went to \"//api/...\"; "
       "give it without the trailing \"/\""},
      {"no scheme",
       {"secrets", "list"},
       settings("127.0.0.1:" + port),
       "the URL from the environment variable KORVANTA_API_URL does not begin with http:// "
       "or https://; give it with its scheme, as in https://HOST or http://HOST:PORT"},
      {"host and port only",
       {"list"},
       settings("localhost:" + port),
       "the URL from the environment variable KORVANTA_API_URL does not begin with http:// "
       "or https://; give it with its scheme, as in https://HOST or http://HOST:PORT"},
  };
  for (const Case& c : cases) expectHint(c);
}

// The key's source is named, the key never is.
TEST_F(HintTest, RefusedKeyNamesWhereItCameFrom) {
  const Case cases[] = {
      {"environment",
       {"list"},
       settings(server.url(), "wrong-key-1"),
       "the instance refused the API key from the environment variable KORVANTA_API_KEY (status "
       "401); check that it is the instance's key"},
      {"flag",
       {"secrets", "unset", "A", "-k", "wrong-key-2"},
       {{"KORVANTA_API_URL", server.url()}},
       "the instance refused the API key from the flag --key (status 401); check that it is the "
       "instance's key"},
      {".env",
       {"download", "-s", "x"},
       {},
       "the instance refused the API key from the .env file (KORVANTA_API_KEY) (status 401); "
       "check that it is the instance's key"},
  };
  dir.Write(".env", "KORVANTA_API_URL=" + server.url() + "\nKORVANTA_API_KEY=wrong-key-3\n");
  for (const Case& c : cases) expectHint(c);
  server.Override(OverrideRule{.method = "GET", .path = kFunctionsPath, .status = 403}.Times(0));
  expectHint({"403",
              {"list"},
              settings(server.url()),
              "the instance refused the API key from the environment variable KORVANTA_API_KEY "
              "(status 403); check that it is the instance's key"});
}

// A transfer names its own flags, and gives a hint once, however many deploys fail alike.
TEST_F(HintTest, TransfersNameTheirFlags) {
  server.SeedFunctions(R"([{"slug": "a", "files": [{"name": "index.ts", "content": "1"}]},)"
                       R"( {"slug": "b", "files": [{"name": "index.ts", "content": "2"}]}])");
  StandIn target({"--api-key", "target-key"});
  const auto sync = [&](const std::string& sourceURL, const std::string& targetURL,
                        const std::string& targetKey) {
    return std::vector<std::string>{"sync",         "--all",   "--source-key", StandIn::kApiKey,
                                    "--source-url", sourceURL, "--target-key", targetKey,
                                    "--target-url", targetURL};
  };
  expectHint({"source URL",
              sync(server.url() + "/", target.url(), "target-key"),
              {},
              "the URL from the flag --source-url ends with \"/\", so the request went to "
              "\"//api/...\"; give it without the trailing \"/\""});
  expectHint(
      {"target URL",
       sync(server.url(), target.url() + "/", "target-key"),
       {},
       "the URL from the flag --target-url ends with \"/\", so the request went to "
       "\"//api/...\"; give it without the trailing \"/\"",
       "[1/2] Deploying: a\n⚠️  Deploy failed (status code: 404)\n{\"error\":\"not found\"}"});
  expectHint({"target key",
              sync(server.url(), target.url(), "wrong-target-key"),
              {},
              "the target refused the API key from the flag --target-key (status 401); check "
              "that it is the target's key",
              "[1/2] Deploying: a\n⚠️  Deploy failed (status code: 401)\n{\"error\":\"Invalid "
              "API key\"}"});
}

TEST_F(HintTest, DeployOfAFolderThatIsNotThere) {
  dir.Write("korvanta/functions/hello-world/index.ts", "x");
  dir.Write("korvanta/functions/other/index.ts", "x");
  dir.Write("custom/my-fn/index.ts", "x");
  dir.Mkdir("custom/empty");
  const Env env = settings(server.url());
  expectHint({"default layout",
              {"deploy", "helloworld"},
              env,
              "there is no folder korvanta/functions/helloworld; did you mean hello-world? "
              "(tarrow deploy hello-world)"});
  expectHint({"-d",
              {"deploy", "x", "-d", "custom/myfn"},
              env,
              "there is no folder custom/myfn; did you mean custom/my-fn?"});
  TempDir elsewhere;
  PtyTarrow away({"deploy", "hello-world"}, env, elsewhere.path(), false);
  EXPECT_EQ(away.Finish(), 1);
  EXPECT_NE(Screen(away.term())
                .find("\n💡 Hint: there is no folder korvanta/functions here; run tarrow "
                      "in the project's top folder, or name the function's folder "
                      "with -d\n"),
            std::string::npos)
      << away.term();
  // Nothing near enough, or a folder that is there but fails otherwise: no hint.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"deploy", "unrelated"},
                                               {"deploy", "other", "-d", "custom/empty"}}) {
    PtyTarrow t(args, env, dir.path(), false);
    EXPECT_EQ(t.Finish(), 1);
    EXPECT_EQ(t.term().find("💡"), std::string::npos) << t.term();
  }
}

TEST_F(HintTest, MissingDenoSaysWhyItWasNeeded) {
  server.SeedFunctions(seedForDeno("needs-deno"));
  Env env = settings(server.url());
  env["PATH"] = "/usr/bin:/bin";
  expectHint({"download", {"download", "-s", "needs-deno", "-o", "out"}, env, kDenoHint});
  // A transfer too (once a run: every later bundle for Deno would fail alike).
  StandIn target({"--api-key", "target-key"});
  expectHint({"sync",
              {"sync", "-s", "needs-deno", "--source-key", StandIn::kApiKey, "--source-url",
               server.url(), "--target-key", "target-key", "--target-url", target.url()},
              {{"PATH", "/usr/bin:/bin"}},
              kDenoHint,
              "Stderr:"});
}

}  // namespace
}  // namespace tarrow::test
