// Help layout and suggestions on small trees whose shape shows the rule under test.
#include <gtest/gtest.h>

#include "cli/help.h"
#include "cli/suggest.h"

namespace tarrow::cli {
namespace {

// Builds small command trees in memory and compares help, usage and suggestion texts with the
// exact strings expected. No test runs a command: noop only makes one count as runnable, which
// changes its usage line. The later tests pin the edit distance, in full and with a limit, and
// then the names offered for a mistyped command.
int noop(Command&, const std::vector<std::string>&, utils::Context&) { return 0; }

// Without runnable the run member stays unset, which gives a pure group whose usage reads "app
// [command]". The caller owns the result until it moves it into a parent with AddCommand.
std::unique_ptr<Command> command(std::string use, std::string shortDesc, bool runnable = true) {
  auto c = std::make_unique<Command>();
  c->use = std::move(use);
  c->shortDesc = std::move(shortDesc);
  if (runnable) c->run = noop;
  return c;
}

// The longest head, "--env-file string", has 17 characters and sets the column: "--all" has 5, so
// 12 spaces of padding and the gap of 3 follow it. Rows come out sorted by name, not in the order
// added, and an empty default is not shown.
TEST(HelpLayout, FlagTableAlignsThreeColumnsAfterTheLongestHead) {
  std::string output, envFile, quote;
  Command c;
  c.use = "x";
  c.TextFlag(&output, "output", 'o', ".", "Output directory");
  c.SwitchFlag("all", 0, "Everything");
  c.TextFlag(&envFile, "env-file", 0, "", "Path");
  c.TextFlag(&quote, "quote", 0, "a\"b", "Quoted default");
  std::vector<const Flag*> flags;
  for (const auto& f : c.LocalFlags()) flags.push_back(f.get());
  EXPECT_EQ(FlagUsages(flags),
            "      --all               Everything\n"
            "      --env-file string   Path\n"
            "  -o, --output string     Output directory (default \".\")\n"
            "      --quote string      Quoted default (default \"a\\\"b\")\n");
}

TEST(HelpLayout, CommandListPadsToTheLongestNameButAtLeastEleven) {
  auto root = command("app", "App", false);
  root->longDesc = "Long text.  \n\t\n";  // trailing white space goes
  root->AddCommand(command("b", "Bee"));
  root->AddCommand(command("a-very-long-name", "Long"));
  // AddCommand returns the child it added, so the mark lands on that child and not on the root.
  root->AddCommand(command("hidden", "Hidden")).hidden = true;
  root->EnsureHelpFlag();
  EXPECT_EQ(HelpText(*root),
            "Long text.\n"
            "\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  a-very-long-name Long\n"
            "  b                Bee\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for app\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");

  // With no long description the short one opens the text, and without EnsureHelpFlag there is no
  // flag section. The name "b" is padded to 11 columns plus one space, where the tree above needed
  // 16 plus one.
  auto small = command("app", "Short only", false);
  small->AddCommand(command("b", "Bee"));
  EXPECT_EQ(HelpText(*small),
            "Short only\n"
            "\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  b           Bee\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

TEST(HelpLayout, RunnableChildShowsUseLineExamplesAndGlobalFlags) {
  std::string key;
  auto root = command("app", "App", false);
  // A persistent flag of the root reaches the leaf two levels down, but is listed there under the
  // global flags, in a table aligned on its own.
  root->PersistentTextFlag(&key, "key", 'k', "", "Key");
  Command& group = root->AddCommand(command("grp", "Group", false));
  // Only the first word of the use text is the name, as "help for leaf" shows; the usage line puts
  // the parents' names before the whole text and "[flags]" after it.
  Command& leaf = group.AddCommand(command("leaf [NAME...]", "Leaf"));
  leaf.example = "  # Try it\n  app grp leaf A";
  leaf.EnsureHelpFlag();
  EXPECT_EQ(UsageText(leaf),
            "Usage:\n"
            "  app grp leaf [NAME...] [flags]\n"
            "\n"
            "Examples:\n"
            "  # Try it\n"
            "  app grp leaf A\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for leaf\n"
            "\n"
            "Global Flags:\n"
            "  -k, --key string   Key\n");
}

TEST(Suggestions, DistanceCountsCharactersNotBytes) {
  struct Case {
    const char* a;
    const char* b;
    size_t want;
  };
  // Letter case costs nothing, and two swapped letters count as two edits, as in "lsit". "é" takes
  // two bytes in UTF-8 but is one edit away from "e".
  for (const Case& c : {Case{"", "abc", 3}, Case{"kitten", "sitting", 3}, Case{"LIST", "list", 0},
                        Case{"lsit", "list", 2}, Case{"é", "e", 1}, Case{"日本", "日", 1}}) {
    EXPECT_EQ(Levenshtein(c.a, c.b), c.want) << c.a << " / " << c.b;
  }
}

// Within its limit the bounded distance is the distance; past it, limit + 1, however far.
TEST(Suggestions, BoundedDistanceAgreesWithinItsLimit) {
  const std::string longName(300, 'y');
  const char* words[] = {"",          "a",           "ab",          "hello-world", "helloworld",
                         "HelloWrld", "hello_world", "world-hello", "日本語",      "日本",
                         "kitten",    "sitting",     "sittin",      "xyz"};
  for (const char* a : words) {
    for (const char* b : words) {
      for (size_t limit : {0, 1, 2, 3}) {
        const size_t full = Levenshtein(a, b);
        // "kitten" and "sitting" are 3 apart, so limit 3 gives 3 but limit 1 gives 2, which says
        // no more than that the distance is over 1.
        EXPECT_EQ(LevenshteinWithin(a, b, limit), std::min(full, limit + 1))
            << a << " / " << b << " within " << limit;
      }
    }
  }
  EXPECT_EQ(LevenshteinWithin(longName, longName + "yy", 2), 2u);
  // One replacement at either end of 300 characters is exactly at the limit and must still be
  // counted as 2.
  EXPECT_EQ(LevenshteinWithin(longName, "x" + longName.substr(1, 298) + "x", 2), 2u);
  EXPECT_EQ(LevenshteinWithin(longName, std::string(300, 'z'), 2), 3u);
}

TEST(Suggestions, CloseOrPrefixInRegistrationOrderNeverHelpOrHidden) {
  auto root = command("app", "App", false);
  for (const char* name : {"delete", "deploy", "download", "list", "help", "secrets", "sync"}) {
    root->AddCommand(command(name, ""));
  }
  root->AddCommand(command("__hidden", "")).hidden = true;
  root->AddCommand(command("completion", ""));
  struct Case {
    const char* typed;
    std::vector<std::string> want;
  };
  // A name is offered when it begins with the typed text or is close to it. "dleete" is 2 edits
  // from "delete" and matches, while "xyz" is 3 from "sync" and does not.
  for (const Case& c : {
           Case{"lst", {"list"}},
           Case{"de", {"delete", "deploy"}},  // distance 4 and 4, but both begin with "de"
           Case{"DEPLOY", {"deploy"}},
           Case{"dep", {"deploy"}},  // delete is 4 edits away
           Case{"dleete", {"delete"}},
           Case{"s", {"secrets", "sync"}},
           Case{"hel", {}},  // help would match, but is never offered
           Case{"help", {}},
           Case{"__hid", {}},
           Case{"completoin", {"completion"}},
           Case{"xyz", {}},
       }) {
    EXPECT_EQ(SuggestionsFor(*root, c.typed), c.want) << c.typed;
  }
  EXPECT_EQ(SuggestionsText({"delete", "deploy"}), "\n\nDid you mean this?\n\tdelete\n\tdeploy\n");
  // No suggestions give no text at all, not even the heading.
  EXPECT_EQ(SuggestionsText({}), "");
}

}  // namespace
}  // namespace tarrow::cli
