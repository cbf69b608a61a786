// What an instance, or a name typed by mistake, cannot make the tool do: slugs that would name
// another place in a request path or on disk, redirects that would re-send a change elsewhere,
// passwords shown in what is printed, and escape sequences reaching the terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace tarrow::test {
namespace {

namespace fs = std::filesystem;

const std::string kDeployPath = std::string(kFunctionsPath) + "/deploy";
const std::string kDots = "a function slug cannot be \".\" or \"..\"";

// A function stored at the stand-in with one file.
std::string seedOf(const std::string& slug, const std::string& name = "index.ts") {
  return R"({"slug":")" + slug + R"(","files":[{"name":")" + name +
         R"(","content":"Deno.serve(() => new Response(\"hi\"));\n"}]})";
}

class HostileTest : public ::testing::Test {
 protected:
  Env settings(const std::string& url = "") const {
    return {{"KORVANTA_API_URL", url.empty() ? server.url() : url},
            {"KORVANTA_API_KEY", StandIn::kApiKey}};
  }
  RunResult run(const std::vector<std::string>& args, const Env& env = {}) {
    Env all = settings();
    for (const auto& [k, v] : env) all[k] = v;
    return RunTarrow(args, all, dir.path());
  }
  std::vector<std::string> transferFlags() const {
    return {"--source-key", StandIn::kApiKey, "--source-url", server.url(),
            "--target-key", StandIn::kApiKey, "--target-url", target.url()};
  }

  StandIn server;
  StandIn target;
  TempDir dir;
};

TEST_F(HostileTest, SlugsThatNameAnotherPlaceAreRefusedBeforeAnythingIsSent) {
  dir.Write("korvanta/functions/index.ts", "x");  // what "deploy ." would otherwise load
  struct Case {
    std::vector<std::string> args;
    std::string slug, reason;
  };
  std::vector<Case> cases;
  for (const std::string slug : {"", ".", ".."}) {
    const std::string reason = slug.empty() ? "a function slug cannot be empty" : kDots;
    cases.push_back({{"delete", "-s", slug}, slug, reason});
    cases.push_back({{"download", "-s", slug, "-o", "out"}, slug, reason});
    cases.push_back({{"deploy", slug}, slug, reason});
    auto sync = transferFlags();
    sync.insert(sync.begin(), {"sync", "-s", slug});
    cases.push_back({sync, slug, reason});
  }
  // The download's folder is one path element below -o.
  cases.push_back({{"download", "-s", "../../..", "-o", "out"},
                   "../../..",
                   "a function slug cannot hold \"/\""});
  cases.push_back({{"download", "-s", "a/b"}, "a/b", "a function slug cannot hold \"/\""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.slug);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.out, "❌ Invalid function slug \"" + c.slug + "\": " + c.reason + "\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(server.Requests().size(), 0u);
  EXPECT_EQ(target.Requests().size(), 0u);
  EXPECT_FALSE(dir.Exists("out"));
}

TEST_F(HostileTest, SyncAllFailsADotSlugAloneAndGoesOn) {
  server.SeedFunctions("[" + seedOf("hello") + "]");
  server.Override({.method = "GET",
                   .path = kFunctionsPath,
                   .body = R"([{"slug":".."},{"slug":"hello"},{"slug":"."}])"});
  auto args = transferFlags();
  args.insert(args.begin(), {"sync", "--all"});
  const RunResult r = run(args);
  EXPECT_NE(r.out.find("\n[1/3] Downloading: ..\n⚠️  Download failed: invalid function slug "
                       "\"..\": " +
                       kDots +
                       "\n\n[2/3] Downloading: hello\n✅ Download successful (1 file(s))\n"
                       "\n[3/3] Downloading: .\n⚠️  Download failed: invalid function slug "
                       "\".\": " +
                       kDots + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n❌ Failed to download:\n   - ..\n   - .\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> asked;
  for (const Recorded& q : server.Requests()) asked.push_back(q.target);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{kFunctionsPath,
                                             std::string(kFunctionsPath) + "/hello/body"}));
  ASSERT_EQ(target.Requests().size(), 1u);
  EXPECT_EQ(target.Requests()[0].target, kDeployPath + "?slug=hello");
}

TEST_F(HostileTest, DownloadFollowsNoLinkBelowTheOutputFolder) {
  // The stand-in's bundles hold their files below /src.
  server.SeedFunctions("[" + seedOf("hello") + "]");
  dir.Mkdir("outside");
  dir.Mkdir("out");
  fs::create_directory_symlink(dir / "outside", dir / "out/hello");
  RunResult r = run({"download", "-s", "hello", "-o", "out"});
  EXPECT_EQ(r.out.substr(r.out.find("❌")),
            "❌ Failed to create output directory: open out/hello: is a symbolic link, which is "
            "not followed\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::is_empty(dir / "outside"));

  // A link below the function's folder fails that file alone, as any file that cannot be saved.
  fs::remove(dir / "out/hello");
  dir.Mkdir("out/hello");
  fs::create_directory_symlink(dir / "outside", dir / "out/hello/src");
  r = run({"download", "-s", "hello", "-o", "out"});
  EXPECT_NE(r.out.find("❌ Failed to save file /src/index.ts: open out/hello/src: is a symbolic "
                       "link, which is not followed\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::is_empty(dir / "outside"));

  // -o itself is the user's choice, and may be a link.
  fs::create_directory_symlink(dir / "outside", dir / "chosen");
  r = run({"download", "-s", "hello", "-o", "chosen"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir / "outside/hello/src/index.ts"));
}

// A change answered with a redirect is not made again elsewhere, nor turned into a GET: the
// command fails, naming the status and where the instance pointed.
TEST_F(HostileTest, ChangesFollowNoRedirect) {
  const std::string login = server.url() + "/login";
  const std::string hello = std::string(kFunctionsPath) + "/hello";
  server.Override(
      OverrideRule{.method = "DELETE", .path = hello, .status = 303}.Header("Location", "/login"));
  RunResult r = run({"delete", "-s", "hello"});
  EXPECT_EQ(
      r.out,
      "🗑️  Deleting function: hello\n❌ Delete failed: delete request failed: Delete \"" +
          server.url() + hello +
          "\": redirect not followed for a DELETE request: status 303 to \"" + login + "\"\n");
  EXPECT_EQ(r.status, 1);

  // Secret values never travel to another origin, and its password is not shown.
  const std::string elsewhere = "http://user:pw@localhost:" + std::to_string(target.port()) + "/x";
  server.Override(OverrideRule{.method = "POST", .path = kSecretsPath, .status = 308}.Header(
      "Location", elsewhere));
  r = run({"secrets", "set", "API_KEY=s3cr3t"});
  EXPECT_TRUE(r.out.ends_with("❌ Failed to set secrets: request failed: Post \"" + server.url() +
                              kSecretsPath +
                              "\": redirect not followed for a POST request: status 308 to "
                              "\"http://user:***@localhost:" +
                              std::to_string(target.port()) + "/x\"\n"))
      << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(target.Requests().size(), 0u);
  size_t posts = 0;
  for (const Recorded& q : server.Requests()) posts += q.method == "POST";
  EXPECT_EQ(posts, 1u);

  // A GET still follows.
  server.Override(OverrideRule{.method = "GET", .path = kFunctionsPath, .status = 302}.Header(
      "Location", std::string(kFunctionsPath) + "?again"));
  r = run({"list"});
  EXPECT_EQ(r.out, "📋 Fetching functions list...\n\n📭 No functions found\n");
}

TEST_F(HostileTest, PasswordsNeverShown) {
  server.SeedFunctions("[" + seedOf("hello") + "]");
  const std::string withPassword = "http://user:s3cr3t@127.0.0.1:" + std::to_string(target.port());
  RunResult r = RunTarrow({"sync", "-s", "hello", "--source-key", StandIn::kApiKey, "--source-url",
                           "http://user:pa55@127.0.0.1:" + std::to_string(server.port()),
                           "--target-key", StandIn::kApiKey, "--target-url", withPassword},
                          {}, dir.path());
  const std::string source = "http://user:***@127.0.0.1:" + std::to_string(server.port());
  const std::string targetShown = "http://user:***@127.0.0.1:" + std::to_string(target.port());
  EXPECT_TRUE(r.out.starts_with("🔄 Starting Edge Functions sync\n   Source: " + source +
                                "\n   Target: " + targetShown + "\n\n"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\n   Source: " + source + "\n   Target: " + targetShown + "\n"))
      << r.out;
  EXPECT_EQ(r.status, 0) << r.out;

  struct Case {
    std::string url;
    Env env;
    std::string secret;
  } cases[] = {
      {"http://user:s3/cr3t@127.0.0.1", {}, "cr3t"},
      {server.url(), {{"http_proxy", "http://user:p4ss@[bad"}}, "p4ss"},
      // A proxy as curl also takes it, with no scheme, and passwords that hold what ends a URL
      // in running text.
      {server.url(), {{"http_proxy", "user:s3cr3tPW@127.0.0.1:99999"}}, "s3cr3tPW"},
      {server.url(), {{"http_proxy", "user:n0scheme@[bad"}}, "n0scheme"},
      {server.url(), {{"http_proxy", "http://user:ab'cdPW@127.0.0.1:99999"}}, "cdPW"},
      {server.url(), {{"http_proxy", "http://user:s3cr3t PW@127.0.0.1:1"}}, "s3cr3t"},
      {server.url(), {{"http_proxy", "http:user:0paque@[bad"}}, "0paque"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Env env = settings(c.url);
    for (const auto& [k, v] : c.env) env[k] = v;
    r = RunTarrow({"list"}, env, dir.path());
    EXPECT_EQ(r.out.find(c.secret), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(":***@"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(HostileTest, BaseURLWithQueryOrFragmentIsRefused) {
  RunResult r = RunTarrow({"list"}, settings(server.url() + "/?x=1"), dir.path());
  EXPECT_EQ(r.out, "❌ Configuration load failed: the URL \"" + server.url() +
                       "/?x=1\" holds \"?\" or \"#\": give the instance's address without a "
                       "query or fragment\n");
  EXPECT_EQ(r.status, 1);
  auto args = transferFlags();
  args.insert(args.begin(), {"sync", "--all"});
  args.back() += "#x";
  r = run(args);
  EXPECT_EQ(r.out, "❌ Invalid --target-url: the URL \"" + target.url() +
                       "#x\" holds \"?\" or \"#\": give the instance's address without a query "
                       "or fragment\n");
  EXPECT_EQ(server.Requests().size(), 0u);
}

// On a terminal, text from the instance shows its control characters in caret notation; through
// a pipe it stays byte for byte.
TEST_F(HostileTest, InstanceTextOnATerminalShowsControlsAsCarets) {
  server.Override({.method = "GET",
                   .path = kFunctionsPath,
                   .body =
                       "[{\"slug\":\"s\\u001b]0;TITLE\\u0007\",\"name\":\"A\\u001b[2J\\u001b[H\","
                       "\"status\":\"\\u009b31m\\u007f\"}]",
                   .times = 0});
  const std::string screen = OnTerminal({"list"}, settings(), dir.path());
  EXPECT_NE(screen.find("  Slug:           s^[]0;TITLE^G\n"
                        "  Name:           A^[[2J^[[H\n"
                        "  Status:         M-^[31m^?\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find('\x1b'), std::string::npos);
  const RunResult piped = run({"list"});
  EXPECT_NE(piped.out.find("  Name:           A\x1b[2J\x1b[H\n"), std::string::npos);

  server.Override({.method = "DELETE",
                   .path = std::string(kFunctionsPath) + "/hello",
                   .status = 500,
                   .body = "boom\x1b]52;c;cHduZWQ=\x07"});
  EXPECT_NE(OnTerminal({"delete", "-s", "hello"}, settings(), dir.path())
                .find("Response content: boom^[]52;c;cHduZWQ=^G\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarrow::test
