// `secrets set`, `secrets list` and `secrets unset` against the stand-in: whole outputs, what the
// stand-in received (or that it received nothing), and that no secret value is ever shown.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "e2e/requests.h"
#include "sanitizer.h"
#include "shell_output.h"

namespace tarrow::test {
namespace {

const std::string kNoSecrets = "❌ No secrets provided. Use NAME=VALUE or --env-file\n";
// The widths fit a table whose longest name is LONG_NAME: 9 characters plus a gap of 3 make 12
// columns, so NAME is followed by 8 spaces. A digest has 64 hex digits, and with the gap that
// makes 67, so the 14 characters of the second title need 53 more.
const std::string kHeader = "NAME        VALUE (SHA256)" + std::string(53, ' ') + "UPDATED AT\n" +
                            "----        --------------" + std::string(53, ' ') + "----------\n";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The (name, value) pairs of a secrets body, in order.
Pairs pairsOf(const std::string& body) {
  // A vector rather than a map, so that a name sent twice stays visible and the order can be
  // compared. A body that is not JSON, or an item without a text "name" and "value", throws and so
  // fails the calling test.
  Pairs pairs;
  for (const auto& item : nlohmann::json::parse(body)) {
    pairs.emplace_back(item.at("name").get<std::string>(), item.at("value").get<std::string>());
  }
  return pairs;
}

// GoogleTest builds a new fixture for each test, so secrets, overrides and files left by one test
// cannot reach another. Within a test they last until the test itself clears them.
class SecretsTest : public ::testing::Test {
 protected:
  // The usual settings, through the environment; always in an empty directory, so that no stray
  // .env takes part.
  RunResult run(const std::vector<std::string>& args, Env env = {}) {
    // emplace leaves a key that is already there alone, so a test's own setting wins over the
    // usual one. An empty KORVANTA_API_KEY passed in env stays empty, which is how the missing-key
    // cases work.
    env.emplace("KORVANTA_API_URL", server.url());
    env.emplace("KORVANTA_API_KEY", StandIn::kApiKey);
    return RunTarrow(args, env, dir.path());
  }
  // Neither URL nor key is passed, so a command that gets as far as resolving its settings must
  // print something other than the refusal expected of it.
  RunResult runWithoutSettings(const std::vector<std::string>& args) {
    return RunTarrow(args, {}, dir.path());
  }

  // Replaces the stand-in's secrets: [{"name", "value", "updated_at"}].
  void seed(const std::string& json) {
    httplib::Client c("127.0.0.1", server.port());
    auto res = c.Post("/_standin/secrets", json, "application/json");
    // ASSERT_TRUE needs a function returning void, and it leaves only this helper: the calling
    // test runs on after a failed seed, though it is marked as failed. The result is tested before
    // its status because a request without an answer has no response to look into.
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
  }
  // The stand-in's secrets as it lists them (digests).
  nlohmann::json stored() {
    httplib::Client c("127.0.0.1", server.port());
    auto res = c.Get("/_standin/secrets");
    // EXPECT here, since ASSERT cannot be used in a function that returns a value. Without an
    // answer the caller gets a null JSON value of size 0, which a check of the size then reports.
    EXPECT_TRUE(res && res->status == 200);
    return res ? nlohmann::json::parse(res->body) : nlohmann::json();
  }

  StandIn server;
  TempDir dir;
};

TEST_F(SecretsTest, SetSendsArgumentsThenFileInOneRequest) {
  // Each line holds something that dotenv readers often treat specially and this one does not: "#
  // note" after a value stays part of the value, and "export " stays part of the name. DUP is also
  // given as an argument, to show that neither source replaces the other.
  dir.Write("prod.env",
            "# production settings\n"
            "\n"
            "DUP=from-file\n"
            "FOO=bar # note\n"
            "export X=1\n");
  // The first "=" splits an argument, so A gets "b=c". Blanks around name and value go, quotes
  // stay, an empty value is allowed, and the reserved prefix is matched by case, so korvanta_url
  // passes.
  const RunResult r =
      run({"secrets", "set", "A=b=c", "  SPACED  =  two words  ", "Q=\"kept\"",
           "korvanta_url=lower-case is fine", "DUP=from-arg", "EMPTY=", "--env-file", "prod.env"});
  // Nine is six arguments plus three file lines, with DUP counted and listed twice.
  EXPECT_EQ(r.out,
            "🔐 Setting 9 secret(s):\n"
            "   - A\n   - SPACED\n   - Q\n   - korvanta_url\n   - DUP\n   - EMPTY\n"
            "   - DUP\n   - FOO\n   - export X\n"
            "✅ Secrets set successfully!\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // The stand-in answers 201; one compact array, "name" before "value", nothing merged.
  ExpectRequest(
      OnlyRequest(server),
      {"POST", kSecretsPath, "application/json",
       R"([{"name":"A","value":"b=c"},{"name":"SPACED","value":"two words"},)"
       R"({"name":"Q","value":"\"kept\""},{"name":"korvanta_url","value":"lower-case is fine"},)"
       R"({"name":"DUP","value":"from-arg"},{"name":"EMPTY","value":""},)"
       R"({"name":"DUP","value":"from-file"},{"name":"FOO","value":"bar # note"},)"
       R"({"name":"export X","value":"1"}])"});
}

// Secrets handed over without a file on disk: standard input as "-" or /dev/stdin, and a shell's
// process substitution; each pipe is read to its end. A file that is named "-" is "./-".
TEST_F(SecretsTest, EnvFileFromAPipe) {
  const std::string want = "🔐 Setting 2 secret(s):\n   - A\n   - B\n✅ Secrets set successfully!\n";
  const Env settings = {{"KORVANTA_API_URL", server.url()}, {"KORVANTA_API_KEY", StandIn::kApiKey}};
  // This file lies in the working directory during the loop below. If "-" were opened as a file
  // name, B would arrive as "from the file named -" instead of "from stdin".
  dir.Write("-", "A=1\nB=from the file named -\n");
  for (const char* path : {"-", "/dev/stdin"}) {
    SCOPED_TRACE(path);
    server.Reset();
    const RunResult r = RunTarrow({"secrets", "set", "--env-file", path}, settings, dir.path(),
                                  "A=1\nB=from stdin\n");
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pairsOf(OnlyRequest(server).body), (Pairs{{"A", "1"}, {"B", "from stdin"}}));
  }
  server.Reset();
  // Standard input is filled here as well, with another value for B, so the value received tells
  // which of the two was read.
  const RunResult named =
      RunTarrow({"secrets", "set", "--env-file", "./-"}, settings, dir.path(), "A=1\nB=stdin\n");
  EXPECT_EQ(named.out, want);
  EXPECT_EQ(pairsOf(OnlyRequest(server).body), (Pairs{{"A", "1"}, {"B", "from the file named -"}}));

  // Standard input on a terminal is neither a file nor a pipe.
  const std::string onTerminal =
      ShellOutput("cd '" + dir.path() + "' && script -qec \"'" + TarrowBin() +
                  "' secrets set --env-file - -u http://127.0.0.1:1 -k k\" /dev/null");
  // Searched for rather than compared whole, since a terminal turns the line feed at the end into
  // CR LF.
  EXPECT_NE(onTerminal.find(
                "❌ Failed to load secrets from file: failed to read file: standard input is not a "
                "regular file"),
            std::string::npos)
      << onTerminal;

  server.Reset();
  // bash is named because plain sh need not know <(...). The tool's path is handed over as $0,
  // which keeps it out of the single-quoted script, and the echo puts the exit status into the
  // text, where it can be compared.
  const std::string shell = "cd '" + dir.path() + "' && KORVANTA_API_URL='" + server.url() +
                            "' KORVANTA_API_KEY='" + StandIn::kApiKey +
                            "' bash -c '\"$0\" secrets set --env-file <(printf \"A=1\\nB=%s\\n\" "
                            "\"from a pipe\"); echo \"status $?\"' '" +
                            TarrowBin() + "'";
  EXPECT_EQ(ShellOutput(shell), want + "status 0\n");
  EXPECT_EQ(pairsOf(OnlyRequest(server).body), (Pairs{{"A", "1"}, {"B", "from a pipe"}}));
}

// A writer that never stops: the pipe is given up on at 64 MiB, within a few hundred MiB (a
// sanitizer's own reservations know no such limit) and with nothing sent.
TEST_F(SecretsTest, EndlessStandardInputIsRefused) {
  // ulimit -v counts in KiB, so 400000 is about 390 MiB: room for the 64 MiB that may be read, but
  // not for a reader that keeps collecting. The parentheses below keep the limit to the tool's
  // side of the pipe.
  const std::string limit = kShadowMemory ? "" : "ulimit -v 400000; ";
  const std::string shell = "cd '" + dir.path() + "' && yes A=1 2>/dev/null | (" + limit +
                            "KORVANTA_API_URL='" + server.url() + "' KORVANTA_API_KEY='" +
                            StandIn::kApiKey + "' '" + TarrowBin() +
                            "' secrets set --env-file -; echo \"status $?\")";
  EXPECT_EQ(ShellOutput(shell),
            "❌ Failed to load secrets from file: failed to read file: standard input is larger "
            "than 64 MiB\nstatus 1\n");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SecretsTest, QuotesAreDroppedInFilesButKeptInArguments) {
  // A file value loses one pair of quotes, and only if its first and last characters are the same
  // quote and are two separate characters. So "a"b" becomes a"b, "'both'" keeps its inner pair,
  // and a lone quote or "a" b stays as written. Nothing inside is unescaped: the backslash and n
  // of "no\nescapes" stay two characters.
  struct Case {
    std::string written, fromFile;
  } cases[] = {
      {R"("x")", "x"},
      {"'x'", "x"},
      {R"("x')", R"("x')"},
      {R"(")", R"(")"},
      {"'", "'"},
      {R"("")", ""},
      {"''", ""},
      {R"(a"b"c)", R"(a"b"c)"},
      {R"("a" b)", R"("a" b)"},
      {R"(x "y")", R"(x "y")"},
      {R"("a"b")", R"(a"b)"},
      {R"("'both'")", "'both'"},
      {R"("  inner spaces kept  ")", "  inner spaces kept  "},
      {R"("no\nescapes")", R"(no\nescapes)"},
  };
  std::string file;
  std::vector<std::string> args = {"secrets", "set", "--env-file", "quotes.env"};
  Pairs want;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "Q" + std::to_string(i);
    // The same text goes in both ways, as an argument and as a file line, under names that differ
    // only by the prefix ARG_. The file line has blanks around "=", which must not count as part
    // of the value.
    args.push_back("ARG_" + name + "=" + cases[i].written);
    file += name + " = " + cases[i].written + "\n";
  }
  // Two loops, because the body holds all the arguments before the file's lines, even though
  // --env-file stands first on this command line. With 14 cases, ARG_Q0 to ARG_Q13 take places 0
  // to 13 and Q0 to Q13 take 14 to 27.
  for (size_t i = 0; i < std::size(cases); ++i) {
    want.emplace_back("ARG_Q" + std::to_string(i), cases[i].written);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    want.emplace_back("Q" + std::to_string(i), cases[i].fromFile);
  }
  dir.Write("quotes.env", file);

  const RunResult r = run(args);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(pairsOf(OnlyRequest(server).body), want);
}

TEST_F(SecretsTest, RefusalsSendNothing) {
  dir.Write("two-bad.env", "# header\n\n   \nA=1\n  # indented comment\nNOEQUALS\nB=2\n");
  dir.Write("crlf.env", "A=1\r\n\r\nBAD LINE\r\n");
  dir.Write("only-bad.env", "# c\n\nJUSTTEXT\n");
  dir.Write("reserved.env", "B=2\nKORVANTA_KEY=\"hidden-value\"\n");
  dir.Write("multi-line.env", "CERT=\"-----BEGIN KEY-----\nMIIBvaluebody\n-----END KEY-----\"\n");
  dir.Write("comments.env", "# nothing here\n\n   # nor here\n");
  // The length is given because a string built from the pointer alone would end at the NUL byte;
  // 13 bytes reach through \x02 and leave out the last line feed. The literal is split after \x7f
  // because the E would otherwise be read as a further hex digit.
  dir.Write("binary.env", std::string("A=1\nB=\x7f"
                                      "ELF\x00\x01\x02\n",
                                      13));
  // The second line is 70002 bytes long with its "B=", over the limit of 65536.
  dir.Write("long.env", "A=1\nB=" + std::string(70000, 'x') + "\n");
  dir.Mkdir("a-directory");
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo.env").c_str(), 0600), 0);
  dir.Write("huge.env", "");
  // One byte over the limit: 64 << 20 is 67108864, and the file is set to 67108865 without its
  // content being written out.
  std::filesystem::resize_file(dir / "huge.env", (size_t{64} << 20) + 1);
  const std::string load = "❌ Failed to load secrets from file: ";

  // Where a case holds two mistakes, the expected text shows which check comes first: BAD is
  // reported although reserved.env has a reserved name too. An argument without "=" is quoted back
  // as typed, blanks included, while a reserved name is shown trimmed.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    bool beforeSettings;  // judged before the settings are resolved
  } cases[] = {
      {"argument without =",
       {"A=1", "BROKEN"},
       "❌ Invalid format: BROKEN (expected NAME=VALUE)\n",
       true},
      {"argument shown untrimmed",
       {" not a pair "},
       "❌ Invalid format:  not a pair  (expected NAME=VALUE)\n",
       true},
      {"reserved name in an argument",
       {"A=1", " KORVANTA_URL =x"},
       "❌ Cannot set secret 'KORVANTA_URL': secrets starting with 'KORVANTA_' are reserved\n",
       true},
      {"reserved name in the file",
       {"A=1", "--env-file", "reserved.env"},
       load + "cannot set secret 'KORVANTA_KEY': secrets starting with 'KORVANTA_' are reserved\n",
       true},
      {"arguments are judged before the file",
       {"BAD", "--env-file", "reserved.env"},
       "❌ Invalid format: BAD (expected NAME=VALUE)\n",
       true},
      {"bad line counted over blank and comment lines",
       {"A=1", "--env-file", "two-bad.env"},
       load + "invalid format on line 6 (expected NAME=VALUE)\n",
       true},
      {"bad line in a CR LF file",
       {"--env-file", "crlf.env"},
       load + "invalid format on line 3 (expected NAME=VALUE)\n",
       true},
      {"only line lacks =",
       {"--env-file", "only-bad.env"},
       load + "invalid format on line 3 (expected NAME=VALUE)\n",
       true},
      // A piece of a value written over several lines: the line is never shown.
      {"a line of a multi-line value",
       {"--env-file", "multi-line.env"},
       load + "invalid format on line 2 (expected NAME=VALUE)\n",
       true},
      {"file of comments only", {"--env-file", "comments.env"}, kNoSecrets, true},
      {"nothing at all", {}, kNoSecrets, true},
      {"missing file",
       {"A=1", "--env-file", "missing.env"},
       load + "failed to read file: open missing.env: no such file or directory\n",
       true},
      {"a directory",
       {"--env-file", "a-directory"},
       load + "failed to read file: read a-directory: is a directory\n",
       true},
      {"binary file",
       {"--env-file", "binary.env"},
       load + "failed to read file: binary.env is not a text file (NUL byte on line 2)\n",
       true},
      {"very long line",
       {"--env-file", "long.env"},
       load + "failed to read file: long.env: line 2 is longer than 65536 bytes\n",
       true},
      // Judged by its size, before a byte is read.
      {"file over 64 MiB",
       {"--env-file", "huge.env"},
       load + "failed to read file: huge.env is larger than 64 MiB\n",
       true},
      // No writer: read as empty at once, never waited on.
      {"a FIFO without a writer", {"--env-file", "fifo.env"}, kNoSecrets, true},
      // JSON cannot carry these bytes; replacing them would store another value than the one
      // given. Refused with the other checks, before the settings and before any output.
      {"value not UTF-8",
       {"OK=1", "LATIN=caf\xE9"},
       "❌ Failed to set secrets: failed to serialize secrets: the value of secret 'LATIN' is not "
       "valid UTF-8\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"secrets", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    // The value in reserved.env contains "hidden". The message may name the secret it refuses, but
    // not show what it was to hold.
    EXPECT_EQ(r.out.find("hidden"), std::string::npos);
    if (c.beforeSettings) {
      // The same text without URL and key proves that the check comes before the settings are
      // resolved; otherwise a complaint about the settings would take its place.
      r = runWithoutSettings(args);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.status, 1);
    }
    // Requests are not cleared between the cases, so one that slipped out would fail its own case
    // and those after it.
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST_F(SecretsTest, SetAnswers) {
  // The transport failure at the end of this test needs an address where nothing listens.
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  const std::string setting = "🔐 Setting 1 secret(s):\n   - TOKEN\n";
  struct Case {
    const char* name;
    int status;
    std::string body;
    Env env;
    std::string out;
    int exit;
  } cases[] = {
      {"200 counts as success", 200, "{}", {}, setting + "✅ Secrets set successfully!\n", 0},
      {"500 shows the body on its own line",
       500,
       R"({"error":"boom"})",
       {},
       setting + "❌ Failed to set secrets (status 500)\n{\"error\":\"boom\"}\n",
       1},
      {"a wrong key, answered by the stand-in itself",
       0,
       "",
       {{"KORVANTA_API_KEY", "wrong-key"}},
       setting + "❌ Failed to set secrets (status 401)\n{\"error\":\"Invalid API key\"}\n",
       1},
      {"missing key: only the settings message", 0, "", {{"KORVANTA_API_KEY", ""}}, kMissingKey, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    if (c.status != 0) {
      server.Override({.method = "POST", .path = kSecretsPath, .status = c.status, .body = c.body});
    }
    const RunResult r = run({"secrets", "set", "TOKEN=tok-hidden-value"}, c.env);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.exit);
  }

  // No instance there: the transport failure in one line, naming method and URL.
  const RunResult r =
      run({"secrets", "set", "TOKEN=tok-hidden-value"}, {{"KORVANTA_API_URL", closed}});
  const std::string prefix =
      setting + "❌ Failed to set secrets: request failed: Post \"" + closed + kSecretsPath + "\": ";
  // Only the part up to the reason is compared, because the wording of the reason comes from the
  // transport.
  EXPECT_EQ(r.out.substr(0, prefix.size()), prefix) << r.out;
  // The first line feed after the prefix must also be the last character of the output, so the
  // reason fills exactly one line.
  EXPECT_EQ(r.out.find('\n', prefix.size()), r.out.size() - 1) << r.out;
  EXPECT_EQ(r.out.find("hidden-value"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

TEST_F(SecretsTest, ValueArrivesUnchangedAndIsListedOnlyAsItsDigest) {
  // Quotes, a backslash, a line feed, a tab, markup characters and a two-byte letter, each of
  // which an escaping step could damage. Both ends are plain letters, so trimming the argument
  // takes nothing away.
  const std::string value = "say \"hi\" \\ back\nline <b>&'x' \xC3\xBC\tend";
  RunResult r = run({"secrets", "set", "ESC=" + value});
  EXPECT_EQ(r.out, "🔐 Setting 1 secret(s):\n   - ESC\n✅ Secrets set successfully!\n");
  EXPECT_EQ(OnlyRequest(server).body,
            R"([{"name":"ESC","value":"say \"hi\" \\ back\nline \u003cb\u003e\u0026'x' )"
            "\xC3\xBC"
            R"(\tend"}])");

  r = run({"secrets", "list"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The digest is computed here from the original value, so a match shows that the bytes stored
  // are the bytes given. NAME plus the gap makes 7 columns, hence four spaces after ESC.
  EXPECT_NE(r.out.find("\nESC    " + Sha256Hex(value) + "   "), std::string::npos) << r.out;
  // A hex digest has no "s" or "y" in it, so this text could only come from the value itself.
  EXPECT_EQ(r.out.find("say"), std::string::npos) << r.out;

  r = run({"secrets", "unset", "ESC"});
  EXPECT_EQ(r.out, "🗑️  Deleting 1 secret(s):\n   - ESC\n✅ Secrets deleted successfully!\n");
  r = run({"secrets", "list"});
  EXPECT_EQ(r.out, "No secrets found\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(SecretsTest, ListShowsAnAlignedTable) {
  seed(R"([
    {"name":"A","value":"alpha","updated_at":"2026-03-17T09:30:00Z"},
    {"name":"LONG_NAME","value":"postgres://u:p@db/x","updated_at":"2026-03-17T09:31:00Z"},
    {"name":"Ωmega","value":"","updated_at":"2026-03-17T09:32:00.5Z"}
  ])");
  const RunResult r = run({"secrets", "list"});
  // Widths count characters: Ωmega is five, though six bytes.
  EXPECT_EQ(r.out,
            "Found 3 secret(s):\n\n" + kHeader +
                "A           8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8   "
                "2026-03-17T09:30:00Z\n"
                "LONG_NAME   98fe9ecf9d172a767a03fe56e06f404576d3b13ee582b38a8a27fe7bf4dbcc33   "
                "2026-03-17T09:31:00Z\n"
                "Ωmega       e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855   "
                "2026-03-17T09:32:00.5Z\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("alpha"), std::string::npos);

  // A list request carries neither a content type nor a body.
  ExpectRequest(OnlyRequest(server), {"GET", kSecretsPath, std::nullopt, ""});
}

TEST_F(SecretsTest, ListAnswers) {
  // Every cell in these cases is shorter than its title, so the titles set the widths: 4 + 3 = 7
  // columns, then 14 + 3 = 17.
  const std::string shortHeader =
      "NAME   VALUE (SHA256)   UPDATED AT\n"
      "----   --------------   ----------\n";
  // Unlike set and unset, list leaves the body of a refused request out. In the tab case, x is
  // padded to 17 columns and y opens a column of its own, 1 + 3 wide, which the title UPDATED AT
  // does not widen because it ends its line. In the line break case, the row "A" has no further
  // cells and so ends the columns: B and v below it are padded to 4 each instead of 7 and 17.
  struct Case {
    const char* name;
    int status;
    std::string body, out;
    int exit;
  } cases[] = {
      {"empty list", 200, "[]", "No secrets found\n", 0},
      {"null", 200, " null ", "No secrets found\n", 0},
      {"404: one line, no body", 404, "no such project", "❌ Failed to list secrets (status 404)\n",
       1},
      {"401 with JSON, body not shown", 401, R"({"error":"Invalid API key"})",
       "❌ Failed to list secrets (status 401)\n", 1},
      {"an object", 200, R"({"secrets":[]})",
       "❌ Failed to list secrets: failed to parse response: cannot decode object into a list of "
       "secrets\n",
       1},
      {"not JSON", 200, "<html>",
       "❌ Failed to list secrets: failed to parse response: parse error at line 1, column 1: "
       "syntax error while parsing value - invalid literal; last read: '<'\n",
       1},
      {"a value that is not text", 200, R"([{"name":"A","value":5}])",
       "❌ Failed to list secrets: failed to parse response: cannot decode number into field "
       "\"value\" of type string (secret #1)\n",
       1},
      {"member names in any case, others ignored, missing and null left empty", 200,
       R"([{"NAME":"A","Value":"d1","extra":{"x":[1,"y"]},"updated_at":null},)"
       R"({"name":"B","updated_AT":"t2"}])",
       "Found 2 secret(s):\n\n" + shortHeader +
           "A      d1               \nB                       t2\n",
       0},
      {"a tab inside a value starts a new cell", 200,
       R"([{"name":"A","value":"x\ty","updated_at":"t"}])",
       "Found 1 secret(s):\n\n" + shortHeader + "A      x                y   t\n", 0},
      {"a line break inside a name ends the columns above it", 200,
       R"([{"name":"A\nB","value":"v","updated_at":"t"}])",
       "Found 1 secret(s):\n\n" + shortHeader + "A\nB   v   t\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    server.Override({.method = "GET", .path = kSecretsPath, .status = c.status, .body = c.body});
    const RunResult r = run({"secrets", "list"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.exit);
  }

  const RunResult r = run({"secrets", "list"}, {{"KORVANTA_API_KEY", ""}});
  EXPECT_EQ(r.out, kMissingKey);
  EXPECT_EQ(r.status, 1);
}

TEST_F(SecretsTest, UnsetSendsTheNamesAsGiven) {
  seed(R"([{"name":"A","value":"1"},{"name":"B","value":"2"},{"name":"C","value":"3"}])");
  RunResult r = run({"secrets", "unset", "A", "B"});
  EXPECT_EQ(r.out,
            "🗑️  Deleting 2 secret(s):\n   - A\n   - B\n✅ Secrets deleted successfully!\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  ExpectRequest(OnlyRequest(server), {"DELETE", kSecretsPath, "application/json", R"(["A","B"])"});
  // ASSERT, so that the next line does not index into an empty list.
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0]["name"], "C");

  // No trimming, no reserved-prefix check, repeats kept.
  server.Reset();
  // `secrets set` would trim " C " and refuse KORVANTA_X; unset passes both on and leaves the
  // judgement to the instance.
  r = run({"secrets", "unset", " C ", "KORVANTA_X", "C"});
  EXPECT_EQ(r.out,
            "🗑️  Deleting 3 secret(s):\n   -  C \n   - KORVANTA_X\n   - C\n"
            "✅ Secrets deleted successfully!\n");
  EXPECT_EQ(OnlyRequest(server).body, R"([" C ","KORVANTA_X","C"])");
}

TEST_F(SecretsTest, UnsetAnswers) {
  const std::string deleting = "🗑️  Deleting 1 secret(s):\n   - A\n";
  // The body of a failed answer is printed with a line feed after it even when it is empty, so the
  // 204 case ends in two line feeds.
  struct Case {
    const char* name;
    int status;
    std::string body, out;
    int exit;
  } cases[] = {
      {"201 counts as success", 201, "", deleting + "✅ Secrets deleted successfully!\n", 0},
      {"404 shows the body", 404, R"({"error":"not found"})",
       deleting + "❌ Failed to delete secrets (status 404)\n{\"error\":\"not found\"}\n", 1},
      {"204 is not success here", 204, "", deleting + "❌ Failed to delete secrets (status 204)\n\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    server.Override({.method = "DELETE", .path = kSecretsPath, .status = c.status, .body = c.body});
    const RunResult r = run({"secrets", "unset", "A"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.exit);
  }

  // Clears the last case's request, so that the check at the end covers both runs below: the one
  // without a key and the one without names.
  server.Reset();
  RunResult r = run({"secrets", "unset", "A"}, {{"KORVANTA_API_KEY", ""}});
  EXPECT_EQ(r.out, kMissingKey);
  EXPECT_EQ(r.status, 1);

  // Without names the framework refuses the command before the handler runs.
  r = run({"secrets", "unset"});
  EXPECT_EQ(r.out, "");
  // rfind with position 0 matches only at the very start, which leaves whatever the framework
  // prints after this line unchecked. This refusal goes to standard error, whereas the command's
  // own messages go to standard output.
  EXPECT_EQ(r.err.rfind("Error: requires at least 1 arg(s), only received 0\n", 0), 0u) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace tarrow::test
