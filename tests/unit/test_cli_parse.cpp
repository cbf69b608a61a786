// Flag syntax and the walk that finds the command, on a small tree and on the real one.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "case_name.h"
#include "cli/help.h"
#include "cli/parse.h"
#include "cmd/commands.h"

namespace tarrow::cli {
namespace {

// root (persistent -k/--key) > run (-s/--slug, -o/--output ".", --all, -v/--verbose)
std::unique_ptr<Command> fixture() {
  struct Fields {
    std::string key, slug, output;
    bool all = false, verbose = false;
  };
  auto fields = std::make_shared<Fields>();
  auto root = std::make_unique<Command>();
  root->use = "app";
  root->Keep(fields);
  root->PersistentTextFlag(&fields->key, "key", 'k', "", "key");
  auto run = std::make_unique<Command>();
  run->use = "run";
  run->run = [](Command&, const std::vector<std::string>&, utils::Context&) { return 0; };
  run->TextFlag(&fields->slug, "slug", 's', "", "slug");
  run->TextFlag(&fields->output, "output", 'o', ".", "output");
  run->SwitchFlag(&fields->all, "all", 0, "all");
  run->SwitchFlag(&fields->verbose, "verbose", 'v', "verbose");
  root->AddCommand(std::move(run));
  return root;
}

struct ParseCase {
  std::vector<std::string> words;
  std::map<std::string, std::string> values;  // flags expected to be set, with their values
  std::vector<std::string> args;
  std::string error;  // empty: success
};

class FlagSyntax : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FlagSyntax, SetsFlagsAndCollectsArguments) {
  const ParseCase& c = GetParam();
  auto root = fixture();
  Command& run = *root->FindChild("run");
  auto parsed = ParseFlags(run, c.words);
  if (!c.error.empty()) {
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().text(), c.error);
    return;
  }
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  EXPECT_EQ(parsed.value(), c.args);
  for (const char* name : {"key", "slug", "output", "all", "verbose"}) {
    const auto it = c.values.find(name);
    EXPECT_EQ(run.Changed(name), it != c.values.end()) << name;
    if (it != c.values.end()) {
      EXPECT_EQ(run.FindFlag(name)->value, it->second) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlagSyntax,
    ::testing::Values(
        // The five spellings of a text flag's value.
        ParseCase{{"--slug", "a"}, {{"slug", "a"}}, {}, ""},
        ParseCase{{"--slug=a=b"}, {{"slug", "a=b"}}, {}, ""},
        ParseCase{{"-s", "a"}, {{"slug", "a"}}, {}, ""},
        ParseCase{{"-sa"}, {{"slug", "a"}}, {}, ""}, ParseCase{{"-s=a"}, {{"slug", "a"}}, {}, ""},
        // Given but empty still counts as given.
        ParseCase{{"--slug="}, {{"slug", ""}}, {}, ""}, ParseCase{{"-s="}, {{"slug", ""}}, {}, ""},
        // Without '=' the next word is the value, whatever it looks like.
        ParseCase{{"--slug", "--all"}, {{"slug", "--all"}}, {}, ""},
        ParseCase{{"-s", "-"}, {{"slug", "-"}}, {}, ""},
        ParseCase{{"-s", "--"}, {{"slug", "--"}}, {}, ""},
        // The last value counts; the default stays until a flag is given.
        ParseCase{{"-s", "a", "--slug", "b", "-sc"}, {{"slug", "c"}}, {}, ""},
        ParseCase{{"-o", "out"}, {{"output", "out"}}, {}, ""},
        // Switches: bare form, attached values only.
        ParseCase{{"--all"}, {{"all", "true"}}, {}, ""},
        ParseCase{{"--all", "false"}, {{"all", "true"}}, {"false"}, ""},
        ParseCase{{"--all=false", "-v=0"}, {{"all", "false"}, {"verbose", "false"}}, {}, ""},
        // Short switches run together, with a text flag last.
        ParseCase{{"-vs", "x"}, {{"verbose", "true"}, {"slug", "x"}}, {}, ""},
        ParseCase{{"-vsx"}, {{"verbose", "true"}, {"slug", "x"}}, {}, ""},
        // Arguments anywhere; "--" ends the flags; a lone "-" and "" are arguments.
        ParseCase{{"a", "-s", "x", "b"}, {{"slug", "x"}}, {"a", "b"}, ""},
        ParseCase{{"a", "--", "-s", "x", "--"}, {}, {"a", "-s", "x", "--"}, ""},
        ParseCase{{"-", ""}, {}, {"-", ""}, ""},
        // Inherited persistent flag.
        ParseCase{{"-k", "K", "--key=L"}, {{"key", "L"}}, {}, ""},
        // Errors.
        ParseCase{{"--nope"}, {}, {}, "unknown flag: --nope"},
        ParseCase{{"--nope=1", "-s"}, {}, {}, "unknown flag: --nope"},
        ParseCase{{"-x"}, {}, {}, "unknown shorthand flag: 'x' in -x"},
        ParseCase{{"-vx"}, {}, {}, "unknown shorthand flag: 'x' in -vx"},
        // The long flag with one dash would read as -k "ey"; the value of -k may start so.
        ParseCase{{"-key", "K"}, {}, {}, "unknown flag: -key (did you mean --key?)"},
        ParseCase{{"-key=K"}, {}, {}, "unknown flag: -key (did you mean --key?)"},
        ParseCase{{"-keyK"}, {{"key", "eyK"}}, {}, ""},
        ParseCase{{"--slug"}, {}, {}, "flag needs an argument: --slug"},
        ParseCase{{"a", "-s"}, {}, {}, "flag needs an argument: 's' in -s"},
        ParseCase{{"---slug"}, {}, {}, "bad flag syntax: ---slug"},
        ParseCase{{"--=x"}, {}, {}, "bad flag syntax: --=x"},
        ParseCase{{"--all=yes"},
                  {},
                  {},
                  "invalid argument \"yes\" for \"--all\" flag: expected one of 1, t, T, TRUE, "
                  "true, True, 0, f, F, FALSE, false, False"},
        ParseCase{{"-v="},
                  {},
                  {},
                  "invalid argument \"\" for \"-v, --verbose\" flag: expected one of 1, t, T, "
                  "TRUE, true, True, 0, f, F, FALSE, false, False"}),
    [](const ::testing::TestParamInfo<ParseCase>& c) {
      return test::CaseName(c.index, c.param.words);
    });

TEST(FlagSyntax, AcceptsEverySwitchSpelling) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBool(f), false) << f;
  }
  for (const char* bad : {"", "yes", "on", "tRUE", "2", " true"}) {
    EXPECT_EQ(ParseBool(bad), std::nullopt) << bad;
  }
}

struct WalkCase {
  std::vector<std::string> words;
  std::string path;               // command found
  std::vector<std::string> rest;  // words left for flag parsing
  std::string unknown;            // leftover word on the root
};

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, FindsTheCommand) {
  const WalkCase& c = GetParam();
  auto root = cmd::NewRootCommand();
  PrepareTree(*root, c.words);
  const Found found = FindCommand(*root, c.words);
  EXPECT_EQ(found.cmd->CommandPath(), c.path);
  EXPECT_EQ(found.rest, c.rest);
  EXPECT_EQ(found.unknown.value_or(""), c.unknown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Walk,
    ::testing::Values(
        WalkCase{{"-k", "KEY", "list"}, "tarrow list", {"-k", "KEY"}, ""},
        WalkCase{{"list", "-k", "KEY"}, "tarrow list", {"-k", "KEY"}, ""},
        // A text flag's value is never a command word.
        WalkCase{{"-k", "list"}, "tarrow", {"-k", "list"}, ""},
        WalkCase{{"--key", "secrets", "list"}, "tarrow list", {"--key", "secrets"}, ""},
        WalkCase{{"-key", "K", "list"}, "tarrow list", {"-key", "K"}, ""},
        WalkCase{{"-url", "U", "list"}, "tarrow list", {"-url", "U"}, ""},
        WalkCase{
            {"secrets", "-u", "U", "set", "A=1"}, "tarrow secrets set", {"-u", "U", "A=1"}, ""},
        // Flags of a deeper command may come first: unknown ones are taken to carry a value.
        WalkCase{{"-s", "fn", "delete"}, "tarrow delete", {"-s", "fn"}, ""},
        WalkCase{{"--help", "list"}, "tarrow list", {"--help"}, ""},
        // Names match exactly; the first plain word decides.
        WalkCase{{"lst"}, "tarrow", {"lst"}, "lst"}, WalkCase{{"List"}, "tarrow", {"List"}, "List"},
        WalkCase{{"-k", "K", "nope", "list"}, "tarrow", {"-k", "K", "nope", "list"}, "nope"},
        WalkCase{{"secrets", "foo", "set"}, "tarrow secrets", {"foo", "set"}, ""},
        WalkCase{{"list", "secrets"}, "tarrow list", {"secrets"}, ""},
        // After "--" nothing is a command; empty words and "-" are skipped.
        WalkCase{{"--", "list"}, "tarrow", {"--", "list"}, ""},
        WalkCase{{"", "-", "version"}, "tarrow version", {"", "-"}, ""}),
    [](const ::testing::TestParamInfo<WalkCase>& c) {
      return test::CaseName(c.index, c.param.words);
    });

// The handlers read the persistent flags the same way wherever they stood.
TEST(Walk, PersistentFlagsBeforeAndAfterTheCommand) {
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"-k", "KEY", "-u", "URL", "secrets", "list"},
                                             {"secrets", "list", "-k", "KEY", "-u", "URL"},
                                             {"secrets", "-kKEY", "list", "--url=URL"}}) {
    auto root = cmd::NewRootCommand();
    PrepareTree(*root, words);
    const Found found = FindCommand(*root, words);
    ASSERT_EQ(found.cmd->CommandPath(), "tarrow secrets list");
    ASSERT_TRUE(ParseFlags(*found.cmd, found.rest).ok());
    EXPECT_EQ(found.cmd->FindFlag("key")->value, "KEY");
    EXPECT_EQ(found.cmd->FindFlag("url")->value, "URL");
  }
}

// Every flag has its own variable: the --slug of delete is not the --slug of download.
TEST(Walk, SameNamedFlagsAreSeparate) {
  auto root = cmd::NewRootCommand();
  Command& del = cmd::childNamed(*root, "delete");
  ASSERT_TRUE(ParseFlags(del, {"-s", "one"}).ok());
  EXPECT_EQ(del.FindFlag("slug")->value, "one");
  EXPECT_EQ(cmd::childNamed(*root, "download").FindFlag("slug")->value, "");
  EXPECT_FALSE(cmd::childNamed(*root, "download").Changed("slug"));
  EXPECT_THROW((void)del.Changed("no-such-flag"), std::logic_error);
}

// The fields flags are bound to: the defaults from the declaration on, the line's values by the
// time the handler runs, whichever command a persistent flag stood behind; a switch binds to a
// bool, and the given-field tells a default typed out from one left alone.
TEST(BoundFlags, HandlerSeesTheLineInItsRecord) {
  struct Options {
    std::string key = "unset", slug = "unset", output = "unset";
    bool all = true, verbose = true, outputGiven = true;
  };
  auto opts = std::make_shared<Options>();
  auto root = std::make_unique<Command>();
  root->use = "app";
  root->PersistentTextFlag(&opts->key, "key", 'k', "", "key");
  root->Keep(opts);
  Command& run = root->AddCommand(std::make_unique<Command>());
  run.use = "run";
  run.TextFlag(&opts->slug, "slug", 's', "", "slug");
  run.TextFlag(&opts->output, "output", 'o', ".", "output").BindGiven(&opts->outputGiven);
  run.SwitchFlag(&opts->all, "all", 0, "all");
  run.SwitchFlag(&opts->verbose, "verbose", 'v', "verbose");
  EXPECT_EQ(opts->key, "");
  EXPECT_EQ(opts->slug, "");
  EXPECT_EQ(opts->output, ".");
  EXPECT_FALSE(opts->all);
  EXPECT_FALSE(opts->verbose);
  EXPECT_FALSE(opts->outputGiven);

  Options seen;
  run.run = [&](Command&, const std::vector<std::string>&, utils::Context&) {
    seen = *opts;
    return 0;
  };
  std::ostringstream out, err;
  utils::Context ctx{.io = {out, err}};
  ASSERT_EQ(cli::Run(*root, {"-k", "K", "run", "-vs", "x", "--output=.", "--all=false"}, ctx), 0)
      << out.str() << err.str();
  EXPECT_EQ(seen.key, "K");
  EXPECT_EQ(seen.slug, "x");
  EXPECT_EQ(seen.output, ".");
  EXPECT_TRUE(seen.outputGiven);
  EXPECT_TRUE(seen.verbose);
  EXPECT_FALSE(seen.all);
  // The help the framework writes knows nothing of the binding.
  EXPECT_NE(UsageText(run).find("  -o, --output string   output (default \".\")\n"),
            std::string::npos)
      << UsageText(run);
}

// Each command keeps the record its flags are bound to: a handler replaced by a stub (as the
// command-line fuzz target does) leaves the parse writing into live fields, every text flag of
// every command set on the line. Under AddressSanitizer a record freed with its handler fails here.
TEST(BoundFlags, RecordsOutliveTheirHandlers) {
  auto root = cmd::NewRootCommand();
  std::vector<std::vector<std::string>> lines;
  std::function<void(Command&, std::vector<std::string>)> visit =
      [&](Command& c, std::vector<std::string> path) {
        if (c.run) {
          c.run = [](Command&, const std::vector<std::string>&, utils::Context&) { return 0; };
          std::vector<std::string> line = path;
          for (const auto& f : c.LocalFlags()) {
            if (f->kind == FlagKind::Text) line.push_back("--" + f->name + "=x");
          }
          lines.push_back(std::move(line));
        }
        for (const auto& child : c.Children()) {
          std::vector<std::string> sub = path;
          sub.push_back(child->Name());
          visit(*child, std::move(sub));
        }
      };
  visit(*root, {});
  ASSERT_GE(lines.size(), 10u);
  for (const auto& line : lines) {
    std::ostringstream out, err;
    utils::Context ctx{.io = {out, err}};
    std::vector<std::string> words = line;
    words.insert(words.end(), {"-k", "K", "-u", "http://127.0.0.1:1"});
    cli::Run(*root, words, ctx);
  }
}

// A handler that throws ends the run as a failure, not a crash.
TEST(Dispatch, EscapingExceptionIsAFailedCommand) {
  auto root = fixture();
  root->FindChild("run")->run = [](Command& c, const std::vector<std::string>&, utils::Context&) {
    return c.GetBool("no-such-flag") ? 0 : 2;
  };
  std::ostringstream out, err;
  utils::Context ctx{.io = {out, err}};
  EXPECT_EQ(cli::Run(*root, {"run"}, ctx), 1);
  EXPECT_EQ(out.str(), "❌ Unexpected error: command app run has no flag --no-such-flag\n");
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace tarrow::cli
