// Commands run in-process: everything they take from outside comes from the context (streams,
// environment, working directory) and the management API's address from the tree, nothing from
// the test process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "cmd/commands.h"
#include "unit/local_server.h"

namespace tarrow {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  // The streams are kept apart, so a test can tell which one a message went to.
  std::string out, err;
  // Holds -1 until Execute has returned, so a run that never finished cannot pass for status 0.
  int status = -1;
};

class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarrow-ctx-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Settings in the test process's own environment must not count.
    ::setenv("KORVANTA_API_KEY", "from-process", 1);
    ::setenv("KORVANTA_API_URL", "http://127.0.0.1:1", 1);
  }
  // The process-wide variables are removed again so that later tests in the same binary do not
  // inherit them.
  void TearDown() override {
    ::unsetenv("KORVANTA_API_KEY");
    ::unsetenv("KORVANTA_API_URL");
    fs::remove_all(dir_);
  }

  // Takes a path relative to dir_ and makes its parent folders first, since ofstream does not
  // create directories.
  void write(const std::string& rel, const std::string& content) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << content;
  }

  // Built anew from env_ for each run, so a test may change env_ between two execute calls and the
  // next run sees it.
  utils::Environment environment() const {
    std::vector<std::string> entries;
    for (const auto& [name, value] : env_) entries.push_back(name + "=" + value);
    return utils::Environment(std::move(entries));
  }

  // Runs one command line with fresh streams, so out and err hold this run's text only, while
  // dir_, env_ and the server's record carry over from earlier runs in the same test.
  Outcome execute(const std::vector<std::string>& words, const std::string& managementBase = "") {
    std::ostringstream out, err;
    utils::Context ctx{.io = {out, err}, .env = environment(), .workDir = dir_.string()};
    Outcome r;
    r.status = cmd::Execute(words, managementBase, ctx);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // An instance that records what it is sent and accepts every deploy and secrets request.
  void startInstance() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's threads while the test body reads through seen(), so both
      // take mu_.
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(req.method + " " + req.target + " apiKey=" + req.get_header_value("apiKey"));
      // One request leaves several entries: first the request line with its key, then one per
      // uploaded file. Form fields without a filename are left out.
      for (const auto& [name, file] : req.files) {
        if (!file.filename.empty()) seen_.push_back("file " + file.filename);
      }
      res.status = 201;
      res.set_content("{}", "application/json");
    };
    // Only POSTs below this path are answered with 201; a request sent elsewhere leaves no entry,
    // which the exact comparisons of seen() then reveal.
    server_.server().Post(R"(/api/edge-api/v1/projects/default/.*)", record);
    server_.Start();
  }

  // Returns a copy made under the lock, so the caller can compare it while the server is still
  // running.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  fs::path dir_;
  std::map<std::string, std::string> env_;
  test::LocalServer server_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST_F(InProcessTest, VersionFollowsTheBuild) {
  const Outcome r = execute({"version"});
  EXPECT_EQ(r.out, std::string("tarrow version ") + TARROW_VERSION + " (built at " +
                       (std::string(TARROW_BUILD_DATE).empty() ? "unknown" : TARROW_BUILD_DATE) +
                       ")\nQEL Korvanta Edge Functions Management Tool\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(InProcessTest, SettingsComeFromTheContext) {
  // Neither the context's environment nor its working directory has them.
  Outcome r = execute({"list"});
  // Only the first line is compared. The process does have a key set by SetUp, so this error also
  // shows that it was not picked up.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "❌ Configuration load failed: 必须设置 API Key");
  EXPECT_EQ(r.status, 1);

  // The key from the .env of the working directory, the URL from the environment.
  startInstance();
  write(".env", "KORVANTA_API_KEY=from-dotenv\nKORVANTA_API_URL=http://127.0.0.1:1\n");
  // The URL now has two sources that disagree: the .env names port 1, the environment the local
  // server. The environment must win, or the POST would not reach the server and seen() would stay
  // empty. The key is missing from env_, so it falls through to the .env.
  env_["KORVANTA_API_URL"] = server_.url("");
  r = execute({"secrets", "set", "A=1"});
  EXPECT_EQ(r.out, "🔐 Setting 1 secret(s):\n   - A\n✅ Secrets set successfully!\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(seen(), std::vector<std::string>{
                        "POST /api/edge-api/v1/projects/default/secrets apiKey=from-dotenv"});
}

TEST_F(InProcessTest, RelativePathsAreTakenFromTheWorkingDirectory) {
  startInstance();
  env_ = {{"KORVANTA_API_KEY", "k"}, {"KORVANTA_API_URL", server_.url("")}};
  write("korvanta/functions/hello/index.ts", "export {};\n");
  write("korvanta/functions/_shared/cors.ts", "export {};\n");
  write("secrets.env", "B=2\n");

  // The default layout, shared folder included; printed paths stay as the user would write them.
  Outcome r = execute({"deploy", "hello"});
  // Cuts the output before the summary that starts with 📋. The expected text keeps its last
  // newline because a blank line stands in between. Each file is 11 bytes: the 10 characters of
  // "export {};" and the newline.
  EXPECT_EQ(r.out.substr(0, r.out.find("\n📋")),
            "📁 Loading directory: korvanta/functions/hello\n"
            "📁 Loading shared directory: korvanta/functions/_shared\n"
            "✅ Loaded 1 shared file(s)\n"
            "✅ Loaded 2 file(s)\n"
            "   - index.ts (11 bytes)\n"
            "   - ../_shared/cors.ts (11 bytes)\n");
  EXPECT_EQ(r.status, 0);

  // -d and --env-file, both relative.
  r = execute({"deploy", "other", "-d", "korvanta/functions/hello"});
  EXPECT_EQ(r.status, 0) << r.out;
  r = execute({"secrets", "set", "--env-file", "secrets.env"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The record spans all three runs, so it is compared once at the end. The terminal lists
  // index.ts first, but here ../_shared/cors.ts leads because '.' sorts before 'i'.
  EXPECT_EQ(seen(),
            (std::vector<std::string>{
                "POST /api/edge-api/v1/projects/default/functions/deploy?slug=hello apiKey=k",
                "file ../_shared/cors.ts", "file index.ts",  // in name order
                "POST /api/edge-api/v1/projects/default/functions/deploy?slug=other apiKey=k",
                "file index.ts", "POST /api/edge-api/v1/projects/default/secrets apiKey=k"}));
}

TEST_F(InProcessTest, MigrateAsksTheManagementAPIItIsGiven) {
  std::vector<std::string> asked;
  // Answers every GET with 401, so the migration ends at its first request, the function list, and
  // the target address is given only to complete the command line.
  server_.server().Get(R"(/.*)", [&asked](const httplib::Request& req, httplib::Response& res) {
    asked.push_back(req.path + " " + req.get_header_value("Authorization"));
    res.status = 401;
    res.set_content(R"({"message":"Unauthorized"})", "application/json");
  });
  server_.Start();
  const Outcome r = execute({"migrate", "--all", "--source-ref", "ref", "--source-token", "tok",
                             "--target-key", "k", "--target-url", "http://127.0.0.1:1"},
                            server_.url(""));
  // A search and not an equality, so other lines may surround the error.
  EXPECT_NE(r.out.find("❌ Failed to get functions list (status code: 401)\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
  // One entry shows that the refused request was not repeated, that --source-ref became part of
  // the path and that --source-token was sent as the bearer token.
  EXPECT_EQ(asked, std::vector<std::string>{"/v1/projects/ref/functions Bearer tok"});
}

}  // namespace
}  // namespace tarrow
