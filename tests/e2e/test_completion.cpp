// Shell completion against an instance that may be hostile: what a real bash on a terminal puts
// on the command line from the names the instance serves (and that pressing Enter runs nothing),
// which settings let a TAB ask the instance at all, and the bounds of one TAB's answer.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "encode.h"
#include "shell_output.h"

namespace tarrow::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxAnswer = size_t{8} << 20;

std::string shellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// An interactive shell (bash, zsh or fish) on a terminal of its own (tmux), with tarrow's
// completion loaded from `tarrow completion SHELL`, tarrow on PATH and "$ " for a prompt,
// standing in cwd. Keys go in as typed; the screen is read back.
class Terminal {
 public:
  Terminal(const std::string& shell, const Env& env, const std::string& cwd) {
    home_.Mkdir("bin");
    fs::create_symlink(TarrowBin(), home_ / "bin/tarrow");
    std::string run;
    if (shell == "bash") {
      home_.Write("rc", "PS1='$ '\nsource <(tarrow completion bash)\n");
      run = "bash --noprofile --rcfile " + shellQuoted(home_ / "rc") + " -i";
    } else if (shell == "zsh") {
      home_.Write(".zshrc",
                  "autoload -U compinit\ncompinit -u -D\nsource <(tarrow completion zsh)\n"
                  "PS1='$ '\n");
      run = "zsh -i";
    } else {
      home_.Write("rc.fish",
                  "set -g fish_greeting ''\nset -g fish_autosuggestion_enabled 0\n"
                  "function fish_prompt; echo -n '$ '; end\ntarrow completion fish | source\n");
      run = "fish --no-config -C " + shellQuoted("source " + shellQuoted(home_ / "rc.fish"));
    }
    std::string command = "cd " + shellQuoted(cwd) +
                          " && env -i PATH=" + shellQuoted(home_ / "bin" + ":/usr/bin:/bin") +
                          " HOME=" + shellQuoted(home_.path()) +
                          " ZDOTDIR=" + shellQuoted(home_.path()) +
                          " TERM=xterm INPUTRC=/dev/null LANG=C.UTF-8";
    for (const auto& [name, value] : env) command += " " + name + "=" + shellQuoted(value);
    command += " tmux -S " + shellQuoted(socket()) + " -f /dev/null new-session -d -x 200 -y 50 " +
               shellQuoted(run);
    started_ = ShellOutput(command).empty() && WaitForLine("$ ");
  }
  ~Terminal() { ShellOutput(tmux("kill-server")); }

  bool started() const { return started_; }
  // Types text as it is.
  void Type(const std::string& text) { ShellOutput(tmux("send-keys -l " + shellQuoted(text))); }
  // Presses one key by tmux's name for it: Tab, Enter.
  void Press(const std::string& key) { ShellOutput(tmux("send-keys " + key)); }
  std::string Screen() { return ShellOutput(tmux("capture-pane -p -N")); }
  // The cursor's line, trailing spaces included.
  std::string Line() {
    const std::string y = ShellOutput(tmux("display-message -p '#{cursor_y}'"));
    const std::string screen = Screen();
    size_t start = 0;
    for (int row = std::atoi(y.c_str()); row > 0 && start != std::string::npos; --row) {
      start = screen.find('\n', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return "";
    return screen.substr(start, screen.find('\n', start) - start);
  }
  // Waits until the cursor's line is exactly `want`.
  bool WaitForLine(const std::string& want) {
    return waitFor([&] { return Line() == want; });
  }
  // Waits until the cursor's line is no longer exactly `was`; the line then.
  std::string WaitForChange(const std::string& was) {
    std::string line;
    waitFor([&] {
      line = Line();
      return line != was;
    });
    return line;
  }
  // Runs a marker command and waits for its output: whatever was typed before has ended.
  bool Settle() {
    Type("echo settled-marker");
    Press("Enter");
    return waitFor([&] { return Screen().find("\nsettled-marker") != std::string::npos; });
  }

 private:
  template <typename Pred>
  bool waitFor(Pred pred) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string socket() const { return home_ / "tmux.sock"; }
  std::string tmux(const std::string& args) const {
    return "tmux -S " + shellQuoted(socket()) + " " + args;
  }

  TempDir home_;
  bool started_ = false;
};

std::string functionsJSON(const std::vector<std::pair<std::string, std::string>>& slugsAndNames) {
  std::string json = "[";
  for (const auto& [slug, name] : slugsAndNames) {
    if (json.size() > 1) json += ",";
    json += R"({"slug": ")" + slug + R"(", "name": ")" + name + R"("})";
  }
  return json + "]";
}

// A TAB after `typed`, on a terminal whose instance lists what `functions` and `secrets` say:
// the command line it leaves (after typing `thenTyped` and a second TAB, when given), and whether
// running that line (Enter) made the file PWNED.
struct Tabbed {
  std::string line;
  bool pwned = false;
};

Tabbed tabOnTerminal(const std::string& shell, const std::string& typed,
                     const std::string& functions, const std::string& secrets = "[]",
                     const std::string& thenTyped = "") {
  StandIn server;
  server.Override(
      OverrideRule{.method = "GET", .path = kFunctionsPath, .body = functions, .times = 0});
  server.Override(OverrideRule{.method = "GET", .path = kSecretsPath, .body = secrets, .times = 0});
  TempDir cwd;
  Terminal term(shell, {{"KORVANTA_API_URL", server.url()}, {"KORVANTA_API_KEY", StandIn::kApiKey}},
                cwd.path());
  EXPECT_TRUE(term.started()) << term.Screen();
  term.Type(typed);
  EXPECT_TRUE(term.WaitForLine("$ " + typed)) << term.Screen();
  term.Press("Tab");
  Tabbed got;
  got.line = term.WaitForChange("$ " + typed);
  if (!thenTyped.empty()) {
    term.Type(thenTyped);
    EXPECT_TRUE(term.WaitForLine(got.line + thenTyped)) << term.Screen();
    term.Press("Tab");
    got.line = term.WaitForChange(got.line + thenTyped);
  }
  term.Press("Enter");
  EXPECT_TRUE(term.Settle()) << term.Screen();
  got.pwned = cwd.Exists("PWNED");
  return got;
}

// A slug or a secret name is a word on the command line, quoted as bash quotes a file name, and
// the command it completes runs with it as an argument.
TEST(Completion, BashQuotesWhatTheInstanceNames) {
  const std::string hostile = "$(touch PWNED)";
  const std::string quoted = "\\$\\(touch\\ PWNED\\)";
  const std::string secrets = "[{\"name\": \"" + hostile + "\", \"value\": \"x\"}]";

  const Tabbed slug = tabOnTerminal("bash", "tarrow download -s ", functionsJSON({{hostile, "A"}}));
  EXPECT_EQ(slug.line, "$ tarrow download -s " + quoted + " ");
  EXPECT_FALSE(slug.pwned);

  const Tabbed secret = tabOnTerminal("bash", "tarrow secrets unset ", "[]", secrets);
  EXPECT_EQ(secret.line, "$ tarrow secrets unset " + quoted + " ");
  EXPECT_FALSE(secret.pwned);

  // Two such names: bash inserts what both begin with, quoted too, and a letter more picks one.
  const std::string two = functionsJSON({{hostile + "a", "One"}, {hostile + "b", "Two"}});
  const Tabbed prefix = tabOnTerminal("bash", "tarrow delete -s ", two);
  EXPECT_EQ(prefix.line, "$ tarrow delete -s " + quoted);
  EXPECT_FALSE(prefix.pwned);
  const Tabbed picked = tabOnTerminal("bash", "tarrow delete -s ", two, "[]", "b");
  EXPECT_EQ(picked.line, "$ tarrow delete -s " + quoted + "b ");
  EXPECT_FALSE(picked.pwned);
}

// A slug listed twice is one choice, inserted bare; descriptions never reach the line, even where
// every description begins alike.
TEST(Completion, BashNeverInsertsADescription) {
  const std::string typed = "tarrow download -s ";
  EXPECT_EQ(tabOnTerminal("bash", typed, functionsJSON({{"hello", "Hi"}, {"hello", "Hi"}})).line,
            "$ " + typed + "hello ");
  EXPECT_EQ(
      tabOnTerminal("bash", typed, functionsJSON({{"hello", "Hi one"}, {"hello", "Hi two"}})).line,
      "$ " + typed + "hello ");
  // One name the start of the other, alike descriptions: only the shorter name goes in.
  EXPECT_EQ(tabOnTerminal("bash", typed + "h",
                          functionsJSON({{"hello", "Same text"}, {"hello-2", "Same text"}}))
                .line,
            "$ " + typed + "hello");
}

// zsh and fish quote what they insert themselves; with the names each would run if inserted
// bare, the line still runs nothing.
TEST(Completion, ZshAndFishQuoteToo) {
  for (const char* shell : {"zsh", "fish"}) {
    SCOPED_TRACE(shell);
    if (ShellOutput(std::string("command -v ") + shell + " >/dev/null || echo missing") != "") {
      ADD_FAILURE() << shell << " is not installed (./run setup installs it)";
      continue;
    }
    for (const std::string name : {"$(touch PWNED)", "(touch PWNED)", "`touch PWNED`"}) {
      SCOPED_TRACE(name);
      const Tabbed got = tabOnTerminal(shell, "tarrow download -s ", functionsJSON({{name, "x"}}));
      EXPECT_NE(got.line.find("PWNED"), std::string::npos) << got.line;
      EXPECT_FALSE(got.pwned);
    }
  }
}

// The stand-in, the settings of one TAB coming from the environment (env), the line (flags) or a
// .env file (dotEnv): whether the instance is asked, and then what is offered.
struct SettingsCase {
  const char* what;
  bool keyInEnv, keyFlag, keyInDotEnv;
  bool urlInEnv, urlFlag, urlInDotEnv;
  bool asks;
};

class CompletionSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(CompletionSettings, AskOnlyWhereTheUserSentTheKey) {
  const SettingsCase& c = GetParam();
  StandIn server;
  server.SeedFunctions(R"([{"slug": "alpha"}])");
  server.Reset();
  TempDir project;
  Env env;
  std::string dotEnv;
  std::vector<std::string> args = {"__completeNoDesc", "delete"};
  if (c.keyInEnv) env["KORVANTA_API_KEY"] = StandIn::kApiKey;
  if (c.urlInEnv) env["KORVANTA_API_URL"] = server.url();
  if (c.keyInDotEnv) dotEnv += std::string("KORVANTA_API_KEY=") + StandIn::kApiKey + "\n";
  if (c.urlInDotEnv) dotEnv += "KORVANTA_API_URL=" + server.url() + "\n";
  if (c.keyFlag) args.insert(args.end(), {"-k", StandIn::kApiKey});
  if (c.urlFlag) args.insert(args.end(), {"-u", server.url()});
  args.insert(args.end(), {"-s", ""});
  project.Write(".env", dotEnv);

  const RunResult r = RunTarrow(args, env, project.path());
  EXPECT_EQ(r.out, c.asks ? "alpha\n:4\n" : ":4\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(server.Requests().size(), c.asks ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionSettings,
    ::testing::Values(
        // A cloned repository's .env names the URL; the key is the user's own.
        SettingsCase{"dotEnvUrlExportedKey", true, false, false, false, false, true, false},
        SettingsCase{"dotEnvUrlKeyFlag", false, true, false, false, false, true, false},
        // The key beside the URL in the same file, or a URL the user chose.
        SettingsCase{"bothInDotEnv", false, false, true, false, false, true, true},
        SettingsCase{"exportedUrlDotEnvKey", false, false, true, true, false, false, true},
        SettingsCase{"urlFlagExportedKey", true, false, false, false, true, true, true},
        SettingsCase{"bothExported", true, false, false, true, false, true, true}),
    [](const auto& param) { return std::string(param.param.what); });

// `tarrow __complete ARGS` with the settings in the environment; its output and the most memory
// it held (peak resident set, KiB).
struct Measured {
  std::string out;
  long peakKiB = 0;
};

Measured completeMeasured(const std::vector<std::string>& args, const std::string& url) {
  std::vector<std::string> words = {"__completeNoDesc"};
  words.insert(words.end(), args.begin(), args.end());
  Measured m;
  m.peakKiB = RunForPeak(words,
                         {"PATH=/usr/bin:/bin", "KORVANTA_API_URL=" + url,
                          std::string("KORVANTA_API_KEY=") + StandIn::kApiKey},
                         [&](std::string_view got) { m.out.append(got); })
                  .peakKiB;
  return m;
}

// A compressed answer that decodes to far more than any list (256 MiB, as gzip members one after
// another): refused at the cap, so one TAB holds a few MiB, not the whole. The peak counts the
// test process as it was when forked, so it is compared with a run that asks nothing.
TEST(Completion, AGzipBombIsCutAtTheCap) {
  StandIn server;
  const std::string member = standin::GzipCompress(std::string(size_t{1} << 20, ' '));
  std::string bomb;
  for (int i = 0; i < 256; ++i) bomb += member;
  server.Override(
      OverrideRule{.method = "GET", .path = kFunctionsPath, .body = bomb, .times = 0}.Header(
          "Content-Encoding", "gzip"));
  const long baseline = completeMeasured({"nothing", ""}, server.url()).peakKiB;
  const Measured m = completeMeasured({"download", "-s", ""}, server.url());
  EXPECT_EQ(m.out, ":4\n");
  EXPECT_LT(m.peakKiB, baseline + 64 * 1024);
}

// An answer past 8 MiB offers nothing, whether it came compressed or not. (That 8 MiB itself is
// taken is shown without a clock, by the unit test of the decoder: here the 2 s limit would judge
// the machine's speed as well.)
TEST(Completion, TheAnswerIsCappedAtEightMiB) {
  struct Case {
    bool gzip;
    size_t size;
  };
  for (const Case c : {Case{false, kMaxAnswer + 1}, Case{true, kMaxAnswer + 1}}) {
    SCOPED_TRACE(std::to_string(c.size) + (c.gzip ? " gzip" : " plain"));
    const std::string head = R"([{"slug": "big", "name": ")";
    const std::string tail = R"("}])";
    const std::string json = head + std::string(c.size - head.size() - tail.size(), 'x') + tail;
    StandIn server;
    OverrideRule rule{.method = "GET", .path = kFunctionsPath, .times = 0};
    if (c.gzip) {
      rule.Body(standin::GzipCompress(json)).Header("Content-Encoding", "gzip");
    } else {
      rule.Body(json);
    }
    server.Override(rule);
    EXPECT_EQ(completeMeasured({"download", "-s", ""}, server.url()).out, ":4\n");
  }
}

// Of a long list, the first thousand names that fit the word typed so far are offered.
TEST(Completion, AtMostAThousandCandidates) {
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 1500; ++i) many.push_back({"fn-" + std::to_string(10000 + i), ""});
  many.insert(many.begin() + 5, many[3]);  // listed twice, counted once
  StandIn server;
  server.Override(OverrideRule{
      .method = "GET", .path = kFunctionsPath, .body = functionsJSON(many), .times = 0});

  // Compared as a count and the last few lines, so that a failure shows what matters.
  const std::string all = completeMeasured({"delete", "-s", ""}, server.url()).out;
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1001);
  EXPECT_EQ(all.substr(0, 27), "fn-10000\nfn-10001\nfn-10002\n");
  ASSERT_GE(all.size(), 21u);
  EXPECT_EQ(all.substr(all.size() - 21), "fn-10998\nfn-10999\n:4\n");
  // Typed further, the names past the first thousand are reached.
  std::string tail;
  for (int i = 1490; i < 1500; ++i) tail += "fn-" + std::to_string(10000 + i) + "\n";
  EXPECT_EQ(completeMeasured({"delete", "-s", "fn-1149"}, server.url()).out, tail + ":4\n");
}

// The bash script in the tree and the one the command prints both pass bash's own check and
// shellcheck.
TEST(Completion, BashScriptPassesItsChecks) {
  const std::string file = std::string(SOURCE_DIR) + "/src/cli/completion/tarrow.bash";
  EXPECT_EQ(ShellOutput("bash -n " + shellQuoted(file) + " && shellcheck " + shellQuoted(file)),
            "");
  TempDir dir;
  const std::string printed = dir.Write("tarrow.bash", RunTarrow({"completion", "bash"}).out);
  EXPECT_EQ(ShellOutput("bash -n " + printed + " && shellcheck " + printed), "");
}

}  // namespace
}  // namespace tarrow::test
