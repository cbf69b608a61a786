// `list` and `delete` against the stand-in, and how both find their connection settings.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/requests.h"

namespace tarrow::test {
namespace {

// Both strings are std::string and not char arrays, so that the expected texts below can be built
// with + from literals. Each already ends in its line feeds.
const std::string kSeparator = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━\n";
// The command prints this before it sends its request, so the list cases that fail on the wire or
// on the answer expect it too. Runs that stop for missing settings print nothing of it.
const std::string kListing = "📋 Fetching functions list...\n\n";

// The slug goes in as given, with no escaping, so a caller that needs a percent-encoded path must
// pass it encoded already.
std::string functionPath(const std::string& slug) {
  return std::string(kFunctionsPath) + "/" + slug;
}

class ListDeleteTest : public ::testing::Test {
 protected:
  // The usual settings, given through the environment; always run in an empty directory so that
  // no stray .env takes part.
  RunResult run(const std::vector<std::string>& args, Env env = {}) {
    // emplace adds a setting only when the caller has not given it. A test can thus pass its own
    // KORVANTA_API_URL and still get the usual key.
    env.emplace("KORVANTA_API_URL", server.url());
    env.emplace("KORVANTA_API_KEY", StandIn::kApiKey);
    return RunTarrow(args, env, dir.path());
  }

  StandIn server;
  TempDir dir;
};

TEST_F(ListDeleteTest, ListPrintsEveryFunction) {
  // Member names in any case, unknown members, a missing name and import_map_path, and one
  // function with an import map path, whose line sits one column to the right.
  server.Override({.method = "GET", .path = kFunctionsPath, .body = R"([
      {"ID":"f-1","Slug":"hello","STATUS":"ACTIVE","version":3,"created_at":1700000000000,
       "verify_jwt":true,"import_map":false,"entrypoint_path":"index.ts","import_map_path":"",
       "extra":{"x":[1,2]}},
      {"id":"f-2","slug":"with-map","name":"With <Map>","status":"REMOVED","version":12,
       "verify_jwt":false,"import_map":true,"entrypoint_path":"main.ts",
       "import_map_path":"import_map.json","ezbr_sha256":"abc"}
    ])"});
  const RunResult r = run({"list"});
  EXPECT_EQ(r.out, kListing + "✅ Found 2 function(s):\n\n" + kSeparator + "Function #1\n" +
                       kSeparator +
                       "  ID:             f-1\n"
                       "  Slug:           hello\n"
                       "  Name:           \n"
                       "  Status:         ACTIVE\n"
                       "  Version:        3\n"
                       "  Entrypoint:     index.ts\n"
                       "  Verify JWT:     true\n"
                       "  Import Map:     false\n"
                       "\n" +
                       kSeparator + "Function #2\n" + kSeparator +
                       "  ID:             f-2\n"
                       "  Slug:           with-map\n"
                       "  Name:           With <Map>\n"
                       "  Status:         REMOVED\n"
                       "  Version:        12\n"
                       "  Entrypoint:     main.ts\n"
                       "  Verify JWT:     false\n"
                       "  Import Map:     true\n"
                       "  Import Map Path: import_map.json\n"
                       "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  ExpectRequest(OnlyRequest(server), {"GET", kFunctionsPath, "application/json", ""});
}

TEST_F(ListDeleteTest, ListOfStoredFunctions) {
  server.SeedFunctions(R"([{"slug":"alpha","id":"id-a","name":"Alpha","version":1,
                            "entrypoint_path":"index.ts"}])");
  const RunResult r = run({"list"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("✅ Found 1 function(s):\n\n" + kSeparator + "Function #1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Slug:           alpha\n  Name:           Alpha\n"), std::string::npos)
      << r.out;
}

TEST_F(ListDeleteTest, ListAnswersThatAreNotAListOfFunctions) {
  // Only a 200 is parsed. An empty array and null both mean no functions and exit with 0, while
  // any other shape is an error that repeats the body as received. Functions are counted from 1 in
  // messages, and 3.0 is refused for an int32 although its value is whole. A status such as 401
  // shows its body raw, even when it is JSON.
  struct Case {
    const char* name;
    int status;
    std::string body, out;
    int exit;
  } cases[] = {
      {"empty array", 200, "[]", kListing + "📭 No functions found\n", 0},
      {"null", 200, " null\n", kListing + "📭 No functions found\n", 0},
      {"an object", 200, R"({"functions":[]})",
       kListing + "❌ Failed to parse response: cannot decode object into a list of functions\n"
                  "Response content: {\"functions\":[]}\n",
       1},
      {"version as text", 200, R"([{"slug":"a","version":"3"}])",
       kListing + "❌ Failed to parse response: cannot decode string into field \"version\" of type "
                  "int32 (function #1)\nResponse content: [{\"slug\":\"a\",\"version\":\"3\"}]\n",
       1},
      {"version as 3.0", 200, R"([{"slug":"a","version":3.0}])",
       kListing +
           "❌ Failed to parse response: cannot decode number 3.0 into field \"version\" of "
           "type int32 (function #1)\nResponse content: [{\"slug\":\"a\",\"version\":3.0}]\n",
       1},
      {"switch as text", 200, R"([{"verify_jwt":"yes"}])",
       kListing + "❌ Failed to parse response: cannot decode string into field \"verify_jwt\" of "
                  "type bool (function #1)\nResponse content: [{\"verify_jwt\":\"yes\"}]\n",
       1},
      {"not JSON", 200, "<html>oops</html>",
       kListing + "❌ Failed to parse response: parse error at line 1, column 1: syntax error while "
                  "parsing value - invalid literal; last read: '<'\n"
                  "Response content: <html>oops</html>\n",
       1},
      {"401 with JSON, shown raw", 401, R"({"error":"Invalid API key"})",
       kListing + "❌ Failed to fetch list\nResponse status code: 401\n"
                  "Response content: {\"error\":\"Invalid API key\"}\n",
       1},
      {"500 with an empty body", 500, "",
       kListing + "❌ Failed to fetch list\nResponse status code: 500\nResponse content: \n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    server.Override({.method = "GET", .path = kFunctionsPath, .status = c.status, .body = c.body});
    const RunResult r = run({"list"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.exit);
  }
}

TEST_F(ListDeleteTest, TransportFailures) {
  // Nothing listens on this port, so the connection is refused at once and no time limit has to
  // pass.
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // For the refused connections the prefix stops before the system's own error text, which is
    // not pinned down here. The bad scheme is rejected before any connection, so its message is
    // given in full.
    std::string url, prefix;
  } cases[] = {
      {"list, refused",
       {"list"},
       closed,
       kListing + "❌ Failed to fetch list: list request failed: Get \"" + closed + kFunctionsPath +
           "\": "},
      {"delete, refused",
       {"delete", "-s", "hello"},
       closed,
       "🗑️  Deleting function: hello\n❌ Delete failed: delete request failed: Delete \"" +
           closed + functionPath("hello") + "\": "},
      {"list, bad scheme",
       {"list"},
       "ftp://127.0.0.1",
       kListing + "❌ Failed to fetch list: list request failed: Get \"ftp://127.0.0.1" +
           kFunctionsPath + "\": unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(c.args, {{"KORVANTA_API_URL", c.url}});
    // substr from 0 accepts a length beyond the end, so output that is too short shows up as a
    // mismatch and not as an exception.
    EXPECT_EQ(r.out.substr(0, c.prefix.size()), c.prefix) << r.out;
    // One line of failure, nothing after it.
    EXPECT_EQ(r.out.find('\n', c.prefix.size()), r.out.size() - 1) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(ListDeleteTest, ConnectionCutInTheBody) {
  const std::string body = R"([{"slug":"a"},{"slug":"b"},{"slug":"c"}])";
  // The body is 40 bytes long and the connection ends after 10, just after the quote that opens
  // the first slug. The 200 has arrived by then, so the failure must be told as one of reading,
  // not as a failed request or a parse error on the fragment.
  server.Override({.method = "GET", .path = kFunctionsPath, .body = body, .cutAfter = 10});
  RunResult r = run({"list"});
  const std::string listPrefix = kListing + "❌ Failed to fetch list: failed to read response: ";
  EXPECT_EQ(r.out.substr(0, listPrefix.size()), listPrefix) << r.out;
  EXPECT_EQ(r.out.find('\n', listPrefix.size()), r.out.size() - 1) << r.out;
  EXPECT_EQ(r.status, 1);

  // The same for delete, cut after 3 bytes: a success status must not count as a successful delete
  // while its body is incomplete.
  server.Override({.method = "DELETE", .path = functionPath("a"), .body = body, .cutAfter = 3});
  r = run({"delete", "--slug", "a"});
  const std::string deletePrefix =
      "🗑️  Deleting function: a\n❌ Delete failed: failed to read response: ";
  EXPECT_EQ(r.out.substr(0, deletePrefix.size()), deletePrefix) << r.out;
  EXPECT_EQ(r.status, 1);
}

TEST_F(ListDeleteTest, DeleteAStoredFunction) {
  server.SeedFunctions(R"([{"slug":"hello"},{"slug":"other"}])");
  const RunResult r = run({"delete", "--slug", "hello"});
  EXPECT_EQ(r.out,
            "🗑️  Deleting function: hello\n"
            "✅ Delete successful!\n"
            "\n"
            "Response status code: 200\n"
            "Response content:\n"
            "{\n"
            "  \"message\": \"Function deleted\",\n"
            "  \"slug\": \"hello\"\n"
            "}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  ExpectRequest(OnlyRequest(server), {"DELETE", functionPath("hello"), std::nullopt, ""});
  EXPECT_NE(server.StoredFunctions().find("other"), std::string::npos);
  EXPECT_EQ(server.StoredFunctions().find("\"hello\""), std::string::npos);
}

TEST_F(ListDeleteTest, DeleteAnswers) {
  const std::string head = "🗑️  Deleting function: f\n";
  struct Case {
    const char* name;
    int status;
    std::string body, out;
    int exit;
  } cases[] = {
      {"204, empty body", 204, "", head + "✅ Delete successful!\n", 0},
      {"200, members re-sorted", 200, R"({"b":1,"a":[]})",
       head + "✅ Delete successful!\n\nResponse status code: 200\nResponse content:\n"
              "{\n  \"a\": [],\n  \"b\": 1\n}\n",
       0},
      {"200, text", 200, "deleted <f>",
       head + "✅ Delete successful!\n\nResponse status code: 200\nResponse content: deleted <f>\n",
       0},
      {"200, escapes and numbers", 200, R"({"m":"<&>","n":1.0,"big":1e21,"small":0.0000001})",
       head + "✅ Delete successful!\n\nResponse status code: 200\nResponse content:\n"
              "{\n  \"big\": 1e+21,\n  \"m\": \"\\u003c\\u0026\\u003e\",\n  \"n\": 1,\n"
              "  \"small\": 1e-7\n}\n",
       0},
      {"404, not JSON", 404, "no such function",
       head + "❌ Delete failed\nResponse status code: 404\nResponse content: no such function\n",
       1},
      {"404, JSON", 404, R"({"error":"Function not found: f"})",
       head + "❌ Delete failed\nResponse status code: 404\nResponse content:\n"
              "{\n  \"error\": \"Function not found: f\"\n}\n",
       1},
      {"201 is not a delete success", 201, "",
       head + "❌ Delete failed\nResponse status code: 201\nResponse content: \n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    server.Override(
        {.method = "DELETE", .path = functionPath("f"), .status = c.status, .body = c.body});
    const RunResult r = run({"delete", "-s", "f"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.exit);
  }
}

TEST_F(ListDeleteTest, SlugStaysInsideItsPathSegment) {
  server.Override(
      {.method = "DELETE", .path = functionPath("a%2Fb%3Fc%3Dd%23e%20f"), .status = 204});
  const RunResult r = run({"delete", "-s", "a/b?c=d#e f"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "🗑️  Deleting function: a/b?c=d#e f");
  EXPECT_EQ(OnlyRequest(server).target, functionPath("a%2Fb%3Fc%3Dd%23e%20f"));
}

TEST_F(ListDeleteTest, TrailingSlashOnTheURLIsKept) {
  const std::string doubled = "/" + std::string(kFunctionsPath);
  server.Override({.method = "GET", .path = doubled, .body = "[]"});
  RunResult r = run({"list"}, {{"KORVANTA_API_URL", server.url() + "/"}});
  EXPECT_EQ(r.out, kListing + "📭 No functions found\n");
  EXPECT_EQ(OnlyRequest(server).target, doubled);

  server.Reset();
  server.Override({.method = "DELETE", .path = doubled + "/x", .status = 204});
  r = run({"delete", "-s", "x"}, {{"KORVANTA_API_URL", server.url() + "/"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OnlyRequest(server).target, doubled + "/x");
}

// Which key a run ends up with, shown by the key the stand-in receives.
TEST_F(ListDeleteTest, SettingsPrecedence) {
  const std::string good = server.url();
  struct Case {
    const char* name;
    Env env;
    std::vector<std::string> flags;
    std::string dotEnv;  // "" : no .env file
    std::string wantKey;
  } cases[] = {
      {"environment only",
       {{"KORVANTA_API_KEY", "env"}, {"KORVANTA_API_URL", good}},
       {},
       "",
       "env"},
      {"flags only", {}, {"-k", "flag", "-u", good}, "", "flag"},
      {"long flags", {}, {"--key=flag", "--url", good}, "", "flag"},
      {"flag and environment agree",
       {{"KORVANTA_API_KEY", "same"}, {"KORVANTA_API_URL", good}},
       {"-k", "same", "-u", good},
       "",
       "same"},
      {"empty environment counts as unset",
       {{"KORVANTA_API_KEY", ""}, {"KORVANTA_API_URL", ""}},
       {"-k", "flag", "-u", good},
       "",
       "flag"},
      {".env only", {}, {}, "KORVANTA_API_KEY=file\nKORVANTA_API_URL=" + good + "\n", "file"},
      // (Both of them: a URL from .env takes its key from there too.)
      {"flags beat .env",
       {},
       {"-k", "flag", "-u", good},
       "KORVANTA_API_KEY=file\nKORVANTA_API_URL=http://127.0.0.1:1\n",
       "flag"},
      {"environment beats .env",
       {{"KORVANTA_API_KEY", "env"}},
       {"-u", good},
       "KORVANTA_API_KEY=file\n",
       "env"},
      {".env with CR LF, spaces, comments and repeats",
       {},
       {},
       "# settings\r\n  # more\r\n KORVANTA_API_KEY = first \r\nKORVANTA_API_KEY = second \r\n"
       "KORVANTA_API_URL=" +
           good + "\r\nOTHER=x\r\n",
       "second"},
      {".env quotes are kept",
       {},
       {"-u", good},
       "KORVANTA_API_KEY=\"quoted=value\"\n",
       "\"quoted=value\""},
      {"a # after the value is part of it",
       {{"KORVANTA_API_URL", good}},
       {},
       "KORVANTA_API_KEY=a#b\n",
       "a#b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    TempDir cwd;
    if (!c.dotEnv.empty()) cwd.Write(".env", c.dotEnv);
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const RunResult r = RunTarrow(args, c.env, cwd.path());
    // Any key but the stand-in's own is refused, which shows that the request was made.
    EXPECT_EQ(r.out.substr(0, r.out.find("Response content")),
              kListing + "❌ Failed to fetch list\nResponse status code: 401\n");
    const auto got = server.Requests();
    ASSERT_EQ(got.size(), 1u) << r.out;
    EXPECT_EQ(got[0].Header("apiKey"), c.wantKey);
  }
}

// A flag and its environment variable that disagree stop the command before anything is sent:
// the environment would otherwise win without a word, and act on an instance the user did not
// name. Neither value is printed.
TEST_F(ListDeleteTest, FlagAgainstEnvironment) {
  const std::string other = "http://user:secret@127.0.0.1:" + std::to_string(ClosedPort());
  const std::string keyConflict =
      "❌ Configuration load failed: the flag --key and the environment variable "
      "KORVANTA_API_KEY hold different values; unset one of them (unset KORVANTA_API_KEY, or "
      "leave out --key)\n";
  const std::string urlConflict =
      "❌ Configuration load failed: the flag --url and the environment variable "
      "KORVANTA_API_URL hold different values; unset one of them (unset KORVANTA_API_URL, or "
      "leave out --url)\n";
  server.SeedFunctions(R"([{"slug": "greet"}])");
  TempDir cwd;
  cwd.Write(".env", "KORVANTA_API_KEY=file\nKORVANTA_API_URL=" + other + "\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    std::string out;
  } cases[] = {
      {"delete: the URL differs",
       {"delete", "-s", "greet", "-u", other, "-k", StandIn::kApiKey},
       {{"KORVANTA_API_URL", server.url()}},
       urlConflict},
      {"list: the key differs",
       {"list", "--key=other-key"},
       {{"KORVANTA_API_KEY", StandIn::kApiKey}, {"KORVANTA_API_URL", server.url()}},
       keyConflict},
      {"both differ: the key is named",
       {"secrets", "list", "-k", "k2", "-u", other},
       {{"KORVANTA_API_KEY", StandIn::kApiKey}, {"KORVANTA_API_URL", server.url()}},
       keyConflict},
      {"secrets set",
       {"secrets", "set", "A=b", "-u", other},
       {{"KORVANTA_API_URL", server.url()}},
       urlConflict},
      {"secrets unset",
       {"secrets", "unset", "A", "-u", other},
       {{"KORVANTA_API_URL", server.url()}},
       urlConflict},
      {"deploy",
       {"deploy", "hello", "-u", other},
       {{"KORVANTA_API_URL", server.url()}},
       urlConflict},
      {"download",
       {"download", "-s", "greet", "-u", other},
       {{"KORVANTA_API_URL", server.url()}},
       urlConflict},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    const RunResult r = RunTarrow(c.args, c.env, cwd.path());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(server.Requests().empty());
  }
  EXPECT_NE(server.StoredFunctions().find("greet"), std::string::npos);

  // Completion, which uses the same settings, offers nothing and says nothing.
  const RunResult completion = RunTarrow(
      {"__complete", "delete", "-u", other, "-s", ""},
      {{"KORVANTA_API_URL", server.url()}, {"KORVANTA_API_KEY", StandIn::kApiKey}}, cwd.path());
  EXPECT_EQ(completion.out, ":4\n");
  EXPECT_EQ(completion.err, "");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ListDeleteTest, MissingSettings) {
  // The key is looked at before the URL, so with both missing only the key is reported. An empty
  // value in .env counts as missing, names must match in case, and a line starting with export
  // sets a different name.
  struct Case {
    const char* name;
    Env env;
    std::vector<std::string> flags;
    std::string dotEnv;  // "" : no .env file
    std::string out;
  } cases[] = {
      {"nothing at all", {}, {}, "", kMissingKey},
      {"URL but no key", {{"KORVANTA_API_URL", "http://x"}}, {}, "", kMissingKey},
      {"key but no URL", {}, {"--key", "k"}, "", kMissingUrl},
      {"empty URL in .env", {{"KORVANTA_API_KEY", "k"}}, {}, "KORVANTA_API_URL=\n", kMissingUrl},
      {"export lines never match",
       {},
       {},
       "export KORVANTA_API_KEY=k\nexport KORVANTA_API_URL=http://x\n",
       kMissingKey},
      {"a commented key",
       {{"KORVANTA_API_URL", "http://x"}},
       {},
       "#KORVANTA_API_KEY=k\n",
       kMissingKey},
      {"lower-case names", {}, {}, "korvanta_api_key=k\nkorvanta_api_url=http://x\n", kMissingKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cwd;
    if (!c.dotEnv.empty()) cwd.Write(".env", c.dotEnv);
    for (const char* command : {"list", "delete"}) {
      std::vector<std::string> args = {command};
      // delete gets a slug, so that the settings are the only thing left to complain about.
      if (std::string(command) == "delete") args.insert(args.end(), {"-s", "x"});
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      const RunResult r = RunTarrow(args, c.env, cwd.path());
      // Exact equality also shows that neither command prints its headline before its settings are
      // complete.
      EXPECT_EQ(r.out, c.out) << command;
      EXPECT_EQ(r.err, "") << command;
      EXPECT_EQ(r.status, 1) << command;
    }
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ListDeleteTest, DotEnvThatIsNotARegularFile) {
  // A directory or a FIFO named .env is no settings file, and reading it must not hang.
  TempDir asDir;
  asDir.Mkdir(".env");
  TempDir asFifo;
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo((asFifo / ".env").c_str(), 0600), 0);
  TempDir garbage;
  // The length is explicit because the text holds NUL bytes, at which the plain constructor would
  // stop: 4 bytes, 16 for the name, then 4 more make 24.
  garbage.Write(".env", std::string("\x00\xFF\xFE\x01KORVANTA_API_KEY\x00=\n\x80", 24));
  for (const TempDir* cwd : {&asDir, &asFifo, &garbage}) {
    RunResult r = RunTarrow({"list"}, {{"KORVANTA_API_URL", server.url()}}, cwd->path());
    EXPECT_EQ(r.out, kMissingKey);
    EXPECT_EQ(r.status, 1);
    // With the key given as a flag the same directory works, so an unusable .env is passed over
    // and does not end the command.
    r = RunTarrow({"list", "-k", StandIn::kApiKey}, {{"KORVANTA_API_URL", server.url()}},
                  cwd->path());
    EXPECT_EQ(r.out, kListing + "📭 No functions found\n");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace tarrow::test
