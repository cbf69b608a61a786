// Text an instance or Deno controls, on a terminal and through a pipe: every field and body it
// can send carries the same hostile text (escape sequences that set the title, write the
// clipboard and clear the screen, a C1 control, a line feed, a tab, a right-to-left override and a
// zero-width space). A terminal gets all of it shown; a pipe gets the bytes as sent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base64.h"
#include "e2e/harness.h"
#include "eszip.h"

namespace tarrow::test {
namespace {

const std::string kHostile =
    "T\x1b]0;TITLE\x07"
    "C\x1b]52;c;cHduZWQ=\x07"
    "S\x1b[2J"
    "\xc2\x9b"
    "31mL\nT\tR\u202eZ\u200b.";
// As a body or a message shows it: its line feed and tab pass.
const std::string kAsText =
    "T^[]0;TITLE^GC^[]52;c;cHduZWQ=^GS^[[2JM-^[31mL\nT\tR<U+202E>Z<U+200B>.";
// As a one-line field shows it.
const std::string kAsField =
    "T^[]0;TITLE^GC^[]52;c;cHduZWQ=^GS^[[2JM-^[31mL^JT^IR<U+202E>Z<U+200B>.";

std::string json(const std::string& s) { return nlohmann::json(s).dump(); }

// Nothing on the screen that a terminal would obey, or that would reorder or hide text.
void expectInert(const std::string& screen) {
  for (const std::string& bad : {std::string("\x1b"), std::string("\xc2\x9b"),
                                 std::string("\u202e"), std::string("\u200b")}) {
    EXPECT_EQ(screen.find(bad), std::string::npos) << screen;
  }
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The pattern with every "@" replaced by what.
std::string filled(const std::string& pattern, const std::string& what) {
  std::string out;
  for (const char c : pattern) {
    if (c == '@') {
      out += what;
    } else {
      out += c;
    }
  }
  return out;
}

class TerminalTextTest : public ::testing::Test {
 protected:
  Env settings() const {
    return {{"KORVANTA_API_URL", server.url()}, {"KORVANTA_API_KEY", StandIn::kApiKey}};
  }
  std::vector<std::string> syncArgs() const {
    return {"sync",       "--all",        "--source-key", StandIn::kApiKey, "--source-url",
            server.url(), "--target-key", "target-key",   "--target-url",   target.url()};
  }
  std::vector<std::string> migrateArgs() const {
    return {"migrate",          "--all",          "--source-ref",
            "abcdefghijklmnop", "--source-token", StandIn::kManagementToken,
            "--target-key",     "target-key",     "--target-url",
            target.url()};
  }
  // A stand-in `deno` first on PATH, running this shell script; a bundle it is handed is one the
  // built-in reader leaves to it.
  Env withDeno(const std::string& script, Env env) {
    bin.Write("deno", "#!/bin/sh\n" + script + "\n");
    EXPECT_EQ(::chmod((bin / "deno").c_str(), 0755), 0);
    env["PATH"] = bin.path() + ":/usr/bin:/bin";
    return env;
  }
  static std::string denoSeed() {
    return R"([{"slug": "hello", "eszip_base64": ")" +
           standin::Base64Encode(standin::WriteEszip(
               {{"/src/index.ts", "x"}, {"/src/gone.ts", "/src/missing.ts", true}})) +
           "\"}]";
  }

  StandIn server;
  StandIn target{{"--api-key", "target-key"}};
  TempDir dir, bin;
};

// Slugs, names, secret names and table cells: one line each on a terminal, whatever they hold.
TEST_F(TerminalTextTest, OneLineFieldsShowLineBreaksAndTabsToo) {
  const std::string list = "[{\"slug\":" + json(kHostile) + ",\"name\":" + json(kHostile) + "}]";
  server.Override({.method = "GET", .path = kFunctionsPath, .body = list, .times = 0});
  server.Override({.method = "GET",
                   .path = kSecretsPath,
                   .body = "[{\"name\":" + json(kHostile) + ",\"value\":\"d1\"}]",
                   .times = 0});
  const std::string managementList = "/v1/projects/abcdefghijklmnop/functions";
  server.Override({.method = "GET", .path = managementList, .body = list, .times = 0});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;  // lines the terminal shows, field marked by @
  } cases[] = {
      {{"list"}, {"  Slug:           @\n  Name:           @\n"}},
      // Through a pipe the table takes the tab for a column's end, as it does any tab.
      {{"secrets", "list"}, {"\n@   d1 "}},
      {syncArgs(), {"\n   - @\n", "] Downloading: @\n"}},
      {migrateArgs(), {"\n   - @\n", "] Downloading: @\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const bool cloud = c.args[0] == "migrate";
    const std::string screen =
        OnTerminal(c.args, settings(), dir.path(), cloud ? server.url() : "");
    expectInert(screen);
    const RunResult piped = cloud ? RunWithManagement(server.url(), c.args, settings(), dir.path())
                                  : RunTarrow(c.args, settings(), dir.path());
    for (const std::string& line : c.shown) {
      EXPECT_TRUE(has(screen, filled(line, kAsField))) << screen;
      const std::string sent =
          c.args[0] == "secrets" ? "\nT\x1b]0;TITLE\x07" : filled(line, kHostile);
      EXPECT_TRUE(has(piped.out, sent)) << piped.out;
    }
  }
}

// Answer bodies of every status, and the messages that quote one, keep their lines and tabs.
TEST_F(TerminalTextTest, BodiesAndMessagesKeepTheirLines) {
  const std::string fn = std::string(kFunctionsPath) + "/hello";
  server.SeedFunctions(R"([{"slug": "hello"}])");
  dir.Write("korvanta/functions/hello/index.ts", "x");
  struct Case {
    std::vector<std::string> args;
    OverrideRule rule;
    std::string shown;  // the body or message marked by @
  } cases[] = {
      {{"list"}, {.method = "GET", .path = kFunctionsPath, .status = 500}, "content: @\n"},
      {{"delete", "-s", "hello"}, {.method = "DELETE", .path = fn, .status = 500}, "content: @\n"},
      {{"delete", "-s", "hello"}, {.method = "DELETE", .path = fn, .status = 200}, "content: @\n"},
      {{"deploy", "hello"},
       {.method = "POST", .path = std::string(kFunctionsPath) + "/deploy", .status = 500},
       "content: @\n"},
      {{"download", "-s", "hello"},
       {.method = "GET", .path = fn + "/body", .status = 404},
       "(status code: 404): @\n"},
      {{"secrets", "set", "A=1"}, {.method = "POST", .path = kSecretsPath, .status = 500}, "\n@\n"},
      {{"secrets", "unset", "A"},
       {.method = "DELETE", .path = kSecretsPath, .status = 500},
       "\n@\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.rule.status));
    c.rule.body = kHostile;
    c.rule.times = 0;
    server.Reset();
    server.Override(c.rule);
    const std::string screen = OnTerminal(c.args, settings(), dir.path());
    expectInert(screen);
    EXPECT_TRUE(has(screen, filled(c.shown, kAsText))) << screen;
    const RunResult piped = RunTarrow(c.args, settings(), dir.path());
    EXPECT_TRUE(has(piped.out, filled(c.shown, kHostile))) << piped.out;
  }

  // A deploy of a sync that the target refuses.
  server.Reset();
  target.Override({.method = "POST",
                   .path = std::string(kFunctionsPath) + "/deploy",
                   .status = 500,
                   .body = kHostile,
                   .times = 0});
  server.SeedFunctions(R"([{"slug": "a", "files": [{"name": "index.ts", "content": "1"}]}])");
  const std::string screen = OnTerminal(syncArgs(), {}, dir.path());
  expectInert(screen);
  EXPECT_TRUE(has(screen, "(status code: 500)\n" + kAsText + "\n")) << screen;
  EXPECT_TRUE(has(RunTarrow(syncArgs(), {}, dir.path()).out, "(status code: 500)\n" + kHostile));
}

// What Deno says about a bundle, the names of the files in it, and a save failure's message that
// repeats such a name.
TEST_F(TerminalTextTest, DenoDiagnosticsAndFileNames) {
  server.SeedFunctions(denoSeed());
  bin.Write("diagnostic", kHostile);
  const Env failing =
      withDeno("cat >/dev/null; cat '" + (bin / "diagnostic") + "' >&2; exit 1", settings());
  for (const auto& args : {std::vector<std::string>{"download", "-s", "hello"}, syncArgs()}) {
    SCOPED_TRACE(args[0]);
    const std::string screen = OnTerminal(args, failing, dir.path());
    expectInert(screen);
    EXPECT_TRUE(has(screen, "Stderr: " + kAsText)) << screen;
    EXPECT_TRUE(has(RunTarrow(args, failing, dir.path()).out, "Stderr: " + kHostile));
  }
  const std::vector<std::string> cloud = migrateArgs();
  const std::string screen = OnTerminal(cloud, failing, dir.path(), server.url());
  expectInert(screen);
  EXPECT_TRUE(has(screen, "Stderr: " + kAsText)) << screen;

  // A name too long to save: the failure names it twice, as field and inside the message.
  const std::string tooLong = "\x1b]0;T\x07" + std::string(300, 'x');
  bin.Write("files.json", "[{\"name\":" + json(kHostile) + ",\"content\":\"1\"},{\"name\":" +
                              json(tooLong) + ",\"content\":\"2\"}]");
  const Env extracting = withDeno("cat >/dev/null; cat '" + (bin / "files.json") + "'", settings());
  const std::vector<std::string> download = {"download", "-s", "hello", "-o", "out"};
  const std::string saved = OnTerminal(download, extracting, dir.path());
  expectInert(saved);
  EXPECT_TRUE(has(saved, "   ✓ " + kAsField + " (1 bytes)\n")) << saved;
  const std::string longShown = "^[]0;T^G" + std::string(300, 'x');
  EXPECT_TRUE(has(saved, "❌ Failed to save file " + longShown + ": ")) << saved;
  EXPECT_TRUE(has(saved, "out/hello/" + longShown + ": file name too long\n")) << saved;
  const RunResult piped = RunTarrow(download, extracting, dir.path());
  EXPECT_TRUE(has(piped.out, "   ✓ " + kHostile + " (1 bytes)\n")) << piped.out;
  EXPECT_TRUE(has(piped.out, "out/hello/" + tooLong + ": file name too long\n")) << piped.out;
}

// A redirect's Location, quoted in the failure of a change that follows none.
TEST_F(TerminalTextTest, RedirectLocation) {
  const std::string fn = std::string(kFunctionsPath) + "/hello";
  server.Override(OverrideRule{.method = "DELETE", .path = fn, .status = 302}.Header(
      "Location", "http://example.com/\u202e\u200bfdp.exe"));
  const std::string screen = OnTerminal({"delete", "-s", "hello"}, settings(), dir.path());
  expectInert(screen);
  EXPECT_TRUE(has(screen, "<U+202E><U+200B>fdp.exe")) << screen;
}

// Completion leaves out a name that holds a C0, C1 or format character, and shows such a
// character in a description as a space.
TEST_F(TerminalTextTest, CompletionDropsControlAndFormatCharacters) {
  server.Override({.method = "GET",
                   .path = kFunctionsPath,
                   .body = "[{\"slug\":\"ok\",\"name\":\"a\\u009bb\\u202ec\\u200bd\\u0007e\"},"
                           "{\"slug\":\"c1\\u009b\"},{\"slug\":\"rlo\\u202e\"},"
                           "{\"slug\":\"zw\\u200b\"},{\"slug\":\"esc\\u001b\"}]",
                   .times = 0});
  const RunResult r = RunTarrow({"__complete", "delete", "-s", ""}, settings(), dir.path());
  EXPECT_EQ(r.out, "ok\ta b c d e\n:4\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace tarrow::test
