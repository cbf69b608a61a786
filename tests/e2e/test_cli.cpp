// The command line as a user meets it: help screens, framework errors with their usage text,
// suggestions, argument rules, required flags and groups, version, and shell completion driven
// through a real bash.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "shell_output.h"

namespace tarrow::test {
namespace {

// Expected in three places: at the end of kRootHelp, after the message for an unknown help topic,
// and in the error for a bad flag given without a command. The comparisons are exact, so a new
// command or flag must be added here too. It must stay above kRootHelp, which copies it while the
// globals of this file are initialised in the order of their definition.
const std::string kRootUsage =
    "Usage:\n"
    "  tarrow [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  delete      Delete an Edge Function\n"
    "  deploy      Deploy an Edge Function\n"
    "  download    Download Edge Function source code\n"
    "  help        Help about any command\n"
    "  list        List all Edge Functions\n"
    "  migrate     Migrate functions from Korvanta cloud to self-hosted instance\n"
    "  secrets     Manage Edge Function secrets\n"
    "  sync        Sync functions between self-hosted instances\n"
    "  version     Show version information\n"
    "\n"
    "Flags:\n"
    "  -h, --help         help for tarrow\n"
    "  -k, --key string   Korvanta API Key\n"
    "  -u, --url string   Korvanta API URL\n"
    "\n"
    "Use \"tarrow [command] --help\" for more information about a command.\n";

const std::string kRootHelp =
    "A command-line tool for managing Korvanta Edge Functions.\n"
    "\n"
    "Supports deploying and deleting Edge Functions with flexible configuration options.\n"
    "\n" +
    kRootUsage;

// The lone tab on the second line is expected output. The comparison is exact, so tidying it away
// would fail the help test.
const std::string kSecretsHelp =
    "Manage secrets for your Korvanta Edge Functions.\n"
    "\t\n"
    "Secrets are encrypted environment variables that are available to your functions at "
    "runtime.\n"
    "\n"
    "Usage:\n"
    "  tarrow secrets [command]\n"
    "\n"
    "Available Commands:\n"
    "  list        List all secrets\n"
    "  set         Set one or more secrets\n"
    "  unset       Delete one or more secrets\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for secrets\n"
    "\n"
    "Global Flags:\n"
    "  -k, --key string   Korvanta API Key\n"
    "  -u, --url string   Korvanta API URL\n"
    "\n"
    "Use \"tarrow secrets [command] --help\" for more information about a command.\n";

// The two flag blocks are aligned separately: descriptions start three spaces after the widest
// flag of their own block, --slug string in the first and --key string in the second.
const std::string kDeleteHelp =
    "Delete a deployed Edge Function from Korvanta.\n"
    "\n"
    "Only requires specifying the function's slug identifier.\n"
    "\n"
    "Usage:\n"
    "  tarrow delete [flags]\n"
    "\n"
    "Examples:\n"
    "  # Delete a function\n"
    "  tarrow delete -s my-function\n"
    "\n"
    "  # Delete with full configuration\n"
    "  tarrow delete -s my-function -k YOUR_KEY -u YOUR_URL\n"
    "\n"
    "Flags:\n"
    "  -h, --help          help for delete\n"
    "  -s, --slug string   Function slug (required)\n"
    "\n"
    "Global Flags:\n"
    "  -k, --key string   Korvanta API Key\n"
    "  -u, --url string   Korvanta API URL\n";

// The tail of the download help, from the flags on. It is compared with the end of the output, so
// the text above it can change without touching this constant.
const std::string kDownloadFlags =
    "Flags:\n"
    "  -h, --help            help for download\n"
    "  -o, --output string   Output directory (default \".\")\n"
    "  -s, --slug string     Function slug (required)\n"
    "\n"
    "Global Flags:\n"
    "  -k, --key string   Korvanta API Key\n"
    "  -u, --url string   Korvanta API URL\n";

// The version and date the build was configured with; an empty date shows as "unknown".
const std::string kVersion =
    std::string("tarrow version ") + TARROW_VERSION + " (built at " +
    (std::string(TARROW_BUILD_DATE).empty() ? "unknown" : TARROW_BUILD_DATE) +
    ")\nQEL Korvanta Edge Functions Management Tool\n";

// A run that succeeds with this standard output and nothing on standard error.
struct Shown {
  // Passed to the tool as they stand; an empty list is the tool run bare.
  std::vector<std::string> args;
  std::string out;
};

// The bare tool and secrets answer with their help and status 0, and secrets does so even before a
// word that is none of its commands. A global flag with its value may precede the command whose
// help is asked for, and version ignores extra words.
TEST(Cli, HelpScreensAndCommandsWithoutHandler) {
  const std::vector<Shown> cases = {
      {{}, kRootHelp},
      {{"--help"}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"secrets"}, kSecretsHelp},
      {{"secrets", "foo"}, kSecretsHelp},
      {{"help", "secrets"}, kSecretsHelp},
      {{"delete", "--help"}, kDeleteHelp},
      {{"-k", "KEY", "delete", "-h"}, kDeleteHelp},
      {{"version"}, kVersion},
      {{"version", "extra", "words"}, kVersion},
  };
  for (const auto& c : cases) {
    // The cases share their assertions, so the trace is what tells which arguments failed.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = RunTarrow(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Cli, DownloadHelpShowsTheOutputDefault) {
  const RunResult r = RunTarrow({"help", "download"});
  EXPECT_EQ(r.status, 0);
  // Stops the test when the output is shorter than the expected tail. The subtraction below would
  // otherwise wrap around to a huge offset and make substr throw.
  ASSERT_GE(r.out.size(), kDownloadFlags.size());
  EXPECT_EQ(r.out.substr(r.out.size() - kDownloadFlags.size()), kDownloadFlags);
}

// Each word after help is quoted in the message, not just the first. Status 0 sets this apart from
// an unknown command, which ends with 1.
TEST(Cli, UnknownHelpTopicGoesToStandardErrorWithStatusZero) {
  const RunResult r = RunTarrow({"help", "nope", "x"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unknown help topic [`nope` `x`]\n" + kRootUsage);
  EXPECT_EQ(r.status, 0);
}

TEST(Cli, UnknownCommandsAndSuggestions) {
  struct Case {
    // The message is what follows "Error: ", including any suggestions and the newline that ends
    // them.
    std::string word, message;
  };
  // Suggestions come from a shared beginning, whatever its case, or from a close spelling: "de"
  // begins delete and deploy, "SEC" begins secrets, and "lst" is one letter short of list. "hepl"
  // is expected to get none, although help is a command.
  const std::vector<Case> cases = {
      {"lst", "unknown command \"lst\" for \"tarrow\"\n\nDid you mean this?\n\tlist\n"},
      {"de", "unknown command \"de\" for \"tarrow\"\n\nDid you mean this?\n\tdelete\n\tdeploy\n"},
      {"SEC", "unknown command \"SEC\" for \"tarrow\"\n\nDid you mean this?\n\tsecrets\n\tsync\n"},
      {"hepl", "unknown command \"hepl\" for \"tarrow\""},
      {"xyzzy", "unknown command \"xyzzy\" for \"tarrow\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const RunResult r = RunTarrow({c.word});
    EXPECT_EQ(r.out, "");
    // The message appears twice, before and after the hint. One with suggestions already ends in a
    // newline, so the newline added here leaves a blank line after it, while "xyzzy" gets none.
    EXPECT_EQ(r.err,
              "Error: " + c.message + "\nRun 'tarrow --help' for usage.\n" + c.message + "\n");
    EXPECT_EQ(r.status, 1);
  }
}

// The usage text of a command: its help screen from "Usage:" on.
std::string UsageOf(const std::vector<std::string>& path) {
  // Copied because --help is appended. The path must not be empty, since the fallback text below
  // uses its last word; the caller uses kRootUsage for that case.
  std::vector<std::string> args = path;
  args.push_back("--help");
  const RunResult help = RunTarrow(args);
  const size_t at = help.out.find("Usage:\n");
  // Without a usage section the placeholder makes the caller's comparison fail with a readable
  // text, where substr at npos would throw.
  return at == std::string::npos ? "<no usage in help of " + path.back() + ">"
                                 : help.out.substr(at);
}

// Checks errors in flags, argument counts, required flags and flag groups. Usage is taken from the
// tool's own help instead of being written out per command, so these cases pin the message, the
// choice of command and the layout around them.
TEST(Cli, FrameworkErrorsShowTheMessageTheUsageAndTheMessageAgain) {
  struct Case {
    std::vector<std::string> args;
    // An empty path stands for the root usage, as with --version, where no command has been named.
    std::vector<std::string> command;  // whose usage is shown
    std::string message;
  };
  // The four flags sync requires. Their values can be arbitrary because the cases using them are
  // expected to fail on the flag group.
  const std::vector<std::string> syncFlags = {"--source-key", "a", "--source-url", "b",
                                              "--target-key", "c", "--target-url", "d"};
  // Puts the required flags before the extra ones, so what is left to complain about is the choice
  // between slug and all. Without them the message would be about required flags, as in the sync
  // case that gives just --all and --target-url.
  auto sync = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"sync"};
    args.insert(args.end(), syncFlags.begin(), syncFlags.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // Some cases turn on fine points of parsing. In "-kKEY -zq" the first word is a valid flag with
  // its value attached, so the error names z. "-key" is not read as -k with the value "ey" but
  // refused with a hint. A flag set to false still counts as set: "--all=false -s my-function"
  // breaks the rule that the group's flags exclude each other. Missing flags are listed by name in
  // alphabetical order, not in the order of the command line.
  const std::vector<Case> cases = {
      {{"--version"}, {}, "unknown flag: --version"},
      {{"list", "-x"}, {"list"}, "unknown shorthand flag: 'x' in -x"},
      {{"list", "-kKEY", "-zq"}, {"list"}, "unknown shorthand flag: 'z' in -zq"},
      {{"list", "--key"}, {"list"}, "flag needs an argument: --key"},
      {{"list", "-k"}, {"list"}, "flag needs an argument: 'k' in -k"},
      {{"list", "---key"}, {"list"}, "bad flag syntax: ---key"},
      // The long flags with one dash, as the missing-settings message once spelled one.
      {{"list", "-key", "k"}, {"list"}, "unknown flag: -key (did you mean --key?)"},
      {{"-url", "http://x", "list"}, {"list"}, "unknown flag: -url (did you mean --url?)"},
      {{"download", "-s", "f", "-url=http://x"},
       {"download"},
       "unknown flag: -url (did you mean --url?)"},
      {{"list", "--=x"}, {"list"}, "bad flag syntax: --=x"},
      {{"deploy", "f", "--no-verify-jwt=maybe"},
       {"deploy"},
       "invalid argument \"maybe\" for \"--no-verify-jwt\" flag: expected one of 1, t, T, TRUE, "
       "true, True, 0, f, F, FALSE, false, False"},
      {{"sync", "--all=yes"},
       {"sync"},
       "invalid argument \"yes\" for \"--all\" flag: expected one of 1, t, T, TRUE, true, True, 0, "
       "f, F, FALSE, false, False"},
      {{"deploy"}, {"deploy"}, "accepts 1 arg(s), received 0"},
      {{"deploy", "a", "b"}, {"deploy"}, "accepts 1 arg(s), received 2"},
      {{"secrets", "unset"}, {"secrets", "unset"}, "requires at least 1 arg(s), only received 0"},
      {{"delete"}, {"delete"}, "required flag(s) \"slug\" not set"},
      {{"download", "-o", "x"}, {"download"}, "required flag(s) \"slug\" not set"},
      {{"migrate"},
       {"migrate"},
       "required flag(s) \"source-ref\", \"source-token\", \"target-key\", \"target-url\" not set"},
      {{"sync", "--all", "--target-url", "u"},
       {"sync"},
       "required flag(s) \"source-key\", \"source-url\", \"target-key\" not set"},
      {sync({}), {"sync"}, "at least one of the flags in the group [slug all] is required"},
      {sync({"--all=false", "-s", "my-function"}),
       {"sync"},
       "if any flags in the group [slug all] are set none of the others can be; [all slug] were "
       "all set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The expected usage comes from a separate run with --help, made before the failing run.
    const std::string usage = c.command.empty() ? kRootUsage : UsageOf(c.command);
    const RunResult r = RunTarrow(c.args);
    EXPECT_EQ(r.out, "");
    // The usage ends with a newline of its own, so the one added here leaves a blank line before
    // the repeated message.
    EXPECT_EQ(r.err, "Error: " + c.message + "\n" + usage + "\n" + c.message + "\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Cli, FlagsMayStandAnywhereAndTheLastValueCounts) {
  TempDir dir;
  // Each line resolves the settings the same way and reaches the (refused) connection.
  const std::vector<std::vector<std::string>> lines = {
      {"-k", "KEY", "-u", "http://127.0.0.1:1", "list"},
      {"list", "-k", "KEY", "-u", "http://127.0.0.1:1"},
      {"--key=KEY", "list", "-uhttp://127.0.0.1:1"},
      {"list", "-kKEY", "-u", "http://127.0.0.1:1"},
      {"list", "-k=KEY", "--url", "http://wrong", "--url", "http://127.0.0.1:1"},
  };
  // Holds the first line's result, which the later ones must match exactly. The accepted spellings
  // are thus compared with each other, and the wording of the connection error is not fixed here.
  std::optional<RunResult> first;
  for (const auto& args : lines) {
    SCOPED_TRACE(testing::PrintToString(args));
    // Runs in a fresh directory, because a .env in the working directory is also a source of
    // settings.
    const RunResult r = RunTarrow(args, {}, dir.path());
    EXPECT_EQ(r.status, 1);
    // Finding the full request URL in the output shows that parsing and settings were passed and
    // the request itself was attempted.
    EXPECT_NE(r.out.find("http://127.0.0.1:1/api/edge-api/v1/projects/default/functions"),
              std::string::npos)
        << r.out;
    if (first) {
      EXPECT_EQ(r.out, first->out);
    } else {
      first = r;
    }
  }
}

TEST(Cli, DoubleDashEndsTheFlags) {
  // After "--" a word that looks like a flag is a positional argument, so deploy gets two.
  const RunResult r = RunTarrow({"deploy", "a", "--", "--name"});
  EXPECT_EQ(r.status, 1);
  // The first 36 characters are exactly the first line with its newline, so the usage text that
  // follows is not compared.
  EXPECT_EQ(r.err.substr(0, 36), "Error: accepts 1 arg(s), received 2\n");
}

// Loads a completion script into a real bash (the generated file that gets installed, or the
// script without descriptions) and asks its completion function what it offers. The connection
// settings of the test's own environment never reach it; env adds settings of the test's
// choosing, and cwd is where the shell stands (ours when empty).
enum class Script { Installed, NoDescriptions };
// Builds a script that sets the variables bash would set for a Tab press at the end of line, calls
// the registered completion function and prints its replies. Candidates come back one per line and
// sorted, so tests do not depend on the order they were offered in; no candidates give an empty
// string.
std::string BashComplete(const std::string& line, Script which = Script::Installed,
                         const Env& env = {}, const std::string& cwd = "") {
  // read drops a trailing space, so an empty word is added for it: "tarrow secrets " becomes three
  // words with COMP_CWORD 2, which asks for what may follow secrets. Without that word the request
  // would be to complete "secrets" itself. The first word is replaced by the path of the built
  // binary. The function's name is read from what complete -p reports after -F, and it is called
  // as bash does, with the command, the current word and the one before it.
  const std::string script =
      std::string(which == Script::Installed
                      ? "source \"$DOCS/completions/tarrow\"\n"
                      : "source <(\"$TARROW\" completion bash --no-descriptions)\n") +
      "COMP_LINE=\"$LINE\"; COMP_POINT=${#COMP_LINE}\n"
      "read -r -a COMP_WORDS <<<\"$COMP_LINE\"\n"
      "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
      "COMP_WORDS[0]=\"$TARROW\"\n"
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
      "fn=$(complete -p tarrow | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')\n"
      "\"$fn\" tarrow \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
  // Must outlive the ShellOutput call, since bash reads the script from this directory.
  TempDir dir;
  const std::string path = dir.Write("complete.sh", script);
  // The removals come before the assignments, so a test can still supply these same two variables
  // through env.
  std::string command = "env -u KORVANTA_API_KEY -u KORVANTA_API_URL";
  // Values are put between single quotes, as are line and cwd below, so none of them may contain a
  // single quote.
  for (const auto& [name, value] : env) command += " " + name + "='" + value + "'";
  command += " TARROW='" + TarrowBin() + "' DOCS='" + std::string(DOCS_DIR) + "' LINE='" + line +
             "' bash " + path;
  // The shell moves there first because completion looks at its working directory, for a .env and
  // for function folders. If cd fails, && keeps the script from running elsewhere.
  if (!cwd.empty()) command = "cd '" + cwd + "' && " + command;
  return ShellOutput(command);
}

// Fixes the form of the candidates for commands and flags, which need no instance to be answered.
TEST(Cli, BashCompletionOffersCommandsAndFlags) {
  // Several candidates are shown with their descriptions; a single one is inserted bare.
  EXPECT_EQ(BashComplete("tarrow de"),
            "delete  (Delete an Edge Function)\ndeploy  (Deploy an Edge Function)\n");
  // Descriptions line up two spaces after the longest candidate: unset has five letters, so list
  // is followed by three spaces.
  EXPECT_EQ(BashComplete("tarrow secrets "),
            "list   (List all secrets)\nset    (Set one or more secrets)\n"
            "unset  (Delete one or more secrets)\n");
  EXPECT_EQ(BashComplete("tarrow download --o"), "--output\n");
  EXPECT_EQ(BashComplete("tarrow sync --source-"),
            "--source-key  (Source instance's service_role API Key (required))\n"
            "--source-url  (Source instance's URL (required))\n");
  // One more letter than the case above rules out --source-url, and the single candidate left
  // loses its description.
  EXPECT_EQ(BashComplete("tarrow sync --source-k"), "--source-key\n");
  EXPECT_EQ(BashComplete("tarrow vers"), "version\n");
  // Without descriptions, names only.
  EXPECT_EQ(BashComplete("tarrow de", Script::NoDescriptions), "delete\ndeploy\n");
  EXPECT_EQ(BashComplete("tarrow secrets ", Script::NoDescriptions), "list\nset\nunset\n");
}

// The scripts get their candidates by calling the tool back through a hidden command, and
// --no-descriptions switches which one they call. Just that name is looked for; the bash script is
// the one other tests actually run.
TEST(Cli, CompletionScriptsForEveryShell) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    SCOPED_TRACE(shell);
    const RunResult r = RunTarrow({"completion", shell});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("__complete"), std::string::npos);
    const RunResult plain = RunTarrow({"completion", shell, "--no-descriptions"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.out.find("__completeNoDesc"), std::string::npos);
  }
}

// An instance with three functions and two secrets, and settings that reach it from each of the
// three places a command takes them from.
TEST(Cli, CompletionOffersWhatIsOnTheInstance) {
  StandIn server;
  server.SeedFunctions(R"([{"slug": "alpha", "name": "First one"},
                           {"slug": "beta", "name": "Second one"},
                           {"slug": "gamma", "name": "Third one"}])");
  // Reaches the tool as environment variables, the first of the three sources; flags and a .env
  // file follow further down.
  const Env settings = {{"KORVANTA_API_URL", server.url()}, {"KORVANTA_API_KEY", StandIn::kApiKey}};
  // Stored through the tool itself. The secrets cases below depend on these two, so the test stops
  // here if storing them fails.
  ASSERT_EQ(RunTarrow({"secrets", "set", "API_TOKEN=1", "DB_URL=2"}, settings).status, 0);

  // Slugs are what gets completed; the functions' names serve as descriptions in the next case.
  EXPECT_EQ(BashComplete("tarrow delete -s ", Script::NoDescriptions, settings),
            "alpha\nbeta\ngamma\n");
  EXPECT_EQ(BashComplete("tarrow download -s ", Script::Installed, settings),
            "alpha  (First one)\nbeta   (Second one)\ngamma  (Third one)\n");
  // The word being completed filters the slugs, and a flag with its value earlier on the line does
  // not get in the way.
  EXPECT_EQ(BashComplete("tarrow download -o out -s g", Script::Installed, settings), "gamma\n");
  EXPECT_EQ(BashComplete("tarrow secrets unset ", Script::NoDescriptions, settings),
            "API_TOKEN\nDB_URL\n");
  // A secret already named on the line is not offered again.
  EXPECT_EQ(BashComplete("tarrow secrets unset DB_URL ", Script::NoDescriptions, settings),
            "API_TOKEN\n");

  // The flags already on the line, and a .env where the shell stands.
  EXPECT_EQ(BashComplete("tarrow -k " + std::string(StandIn::kApiKey) + " delete -u " +
                         server.url() + " -s b"),
            "beta\n");
  // With an empty env and the two variables removed by BashComplete, the .env in this directory is
  // what leads to the instance.
  TempDir project;
  project.Write(
      ".env", "KORVANTA_API_URL=" + server.url() + "\nKORVANTA_API_KEY=" + StandIn::kApiKey + "\n");
  EXPECT_EQ(BashComplete("tarrow secrets unset A", Script::NoDescriptions, {}, project.path()),
            "API_TOKEN\n");
  // Refused by the instance: nothing, and nothing said.
  const RunResult refused =
      RunTarrow({"__complete", "delete", "-s", ""},
                {{"KORVANTA_API_URL", server.url()}, {"KORVANTA_API_KEY", "wrong"}});
  // The closing directive line is still printed, with no candidates before it.
  EXPECT_EQ(refused.out, ":4\n");
  EXPECT_EQ(refused.err, "");
}

// An empty index.ts is enough for a folder to be offered as a function. The _shared folder and the
// plain file notes.txt lie beside the functions and must not appear.
TEST(Cli, CompletionOffersFunctionFoldersAndDirectories) {
  TempDir project;
  project.Write("korvanta/functions/hello/index.ts", "");
  project.Write("korvanta/functions/world/index.ts", "");
  project.Write("korvanta/functions/_shared/util.ts", "");
  project.Write("korvanta/functions/notes.txt", "");
  // Shares the beginning "korv" with the folder, so the cases for -d and -o would show it if files
  // were offered.
  project.Write("korvanta.txt", "");
  EXPECT_EQ(BashComplete("tarrow deploy ", Script::NoDescriptions, {}, project.path()),
            "hello\nworld\n");
  // deploy takes one argument, so once hello is given there is nothing more to offer.
  EXPECT_EQ(BashComplete("tarrow deploy hello ", Script::NoDescriptions, {}, project.path()), "");
  // Folder flags offer folders only; the file beside them is left out.
  EXPECT_EQ(BashComplete("tarrow deploy x -d korv", Script::NoDescriptions, {}, project.path()),
            "korvanta\n");
  EXPECT_EQ(
      BashComplete("tarrow download -s x -o korv", Script::NoDescriptions, {}, project.path()),
      "korvanta\n");
}

// A listening socket that never answers stands for a hung instance; with no settings at all the
// instance is not asked. Either way the answer is empty, quick and silent.
TEST(Cli, CompletionGivesUpSilently) {
  // The port is left at zero, so the kernel picks a free one, which getsockname then reads back
  // for the URL.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // Listening without accepting is enough: the kernel completes the connection from its backlog,
  // so the tool connects and then waits for an answer that never comes.
  ASSERT_EQ(::listen(fd, 8), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  const auto start = Clock::now();
  // Calls the hidden command directly, which lets the test see standard error and the status as
  // well as the candidates.
  const RunResult hung = RunTarrow({"__complete", "secrets", "unset", ""},
                                   {{"KORVANTA_API_URL", url}, {"KORVANTA_API_KEY", "k"}});
  // The limit covers the whole run, process start included, so giving up on the instance has to
  // take less than that.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(hung.out, ":4\n");
  EXPECT_EQ(hung.err, "");
  EXPECT_EQ(hung.status, 0);
  ::close(fd);

  // A directory with no .env, so neither the shell case nor the direct call below finds settings
  // there.
  TempDir empty;
  EXPECT_EQ(BashComplete("tarrow delete -s ", Script::Installed, {}, empty.path()), "");
  const RunResult none = RunTarrow({"__complete", "download", "-s", ""}, {}, empty.path());
  EXPECT_EQ(none.out, ":4\n");
  EXPECT_EQ(none.err, "");
}

}  // namespace
}  // namespace tarrow::test
