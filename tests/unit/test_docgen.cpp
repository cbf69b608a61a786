// The manual page writer: roff escaping, and a page of a small tree rendered by the real
// formatters, which must show every text as written and report nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "docgen/manpage.h"
#include "shell_output.h"

namespace tarrow::docgen {
namespace {

TEST(ManPage, RoffLineEscapes) {
  struct Case {
    std::string in;
    TextKind kind;
    std::string want;
  };
  const Case cases[] = {
      {".env is read", TextKind::Prose, "\\&.env is read"},
      {"'quoted' first", TextKind::Prose, "\\&'quoted' first"},
      {"a.b 'c'", TextKind::Prose, "a.b 'c'"},
      {"C:\\dir \\fB", TextKind::Prose, "C:\\edir \\efB"},
      {"self-hosted, not -s or --all (-d) \"--x\"", TextKind::Prose,
       "self-hosted, not \\-s or \\-\\-all (\\-d) \"\\-\\-x\""},
      {"- item and 1 - 2", TextKind::Prose, "- item and 1 - 2"},
      {"tarrow deploy my-fn -d ./x", TextKind::Code, "tarrow deploy my\\-fn \\-d ./x"},
      {"tab\there  \t", TextKind::Prose, "tab here"},
      {"answer · 3 s ❌ é", TextKind::Prose, "answer \\[u00B7] 3 s \\[u274C] \\[u00E9]"},
  };
  for (const auto& c : cases) EXPECT_EQ(RoffLine(c.in, c.kind), c.want) << c.in;
}

int noop(cli::Command&, const std::vector<std::string>&, utils::Context&) { return 0; }

// Runs of white space as one space: filling and indentation are the formatter's business.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

TEST(ManPage, FormattersShowTheTextsAsWrittenWithoutWarnings) {
  std::string key, output;
  cli::Command root;
  root.use = "app";
  root.shortDesc = "An app";
  root.PersistentTextFlag(&key, "key", 'k', "", "The key");
  auto child = std::make_unique<cli::Command>();
  child->use = "get <name>";
  child->shortDesc = "Get one - or none";
  // A long first line whose wrap lands before a dot, a line starting with an apostrophe, a
  // backslash, a list, a literal block and a default with a quote.
  child->longDesc =
      "Reads the settings of the named item from the environment and then from the file "
      ".env in the folder.\n\n'Quoted' words lead this line.\n"
      "Paths like C:\\temp stay; use -o or --all.\n\nSteps:\n1. one\n2. two\n\n"
      "  app get x \\\n    --all";
  child->example = "  # Get x\n  app get x -o out";
  child->run = noop;
  child->TextFlag(&output, "output", 'o', "dir \"a\"", "Where to write");
  child->SwitchFlag("all", 0, "Everything (mutually exclusive with -o)");
  cli::Command& get = root.AddCommand(std::move(child));
  root.EnsureHelpFlag();
  get.EnsureHelpFlag();

  char path[] = "/tmp/tarrow-manpage-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << ManPage(get, {"1.2.3", "2026-01-02"});

  EXPECT_EQ(test::ShellOutput(std::string("groff -ww -z -man ") + path), "");
  EXPECT_EQ(test::ShellOutput(std::string("mandoc -T lint ") + path), "");
  const std::string text =
      squeezed(test::ShellOutput(std::string("groff -man -Tascii -P-c -P-b -P-u -P-o ") + path));
  unlink(path);
  for (const char* want : {
           "NAME app-get - Get one - or none",
           "SYNOPSIS app get <name> [flags]",
           "from the file .env in the folder.",
           "'Quoted' words lead this line. Paths like C:\\temp stay; use -o or --all.",
           "Steps: 1. one 2. two",
           "app get x \\ --all",
           "OPTIONS --all Everything (mutually exclusive with -o)",
           "-o, --output string Where to write (default \"dir \"a\"\")",
           "GLOBAL OPTIONS -k, --key string The key",
           "EXAMPLES # Get x app get x -o out",
           "SEE ALSO app(1)",
           "app 1.2.3 2026-01-02",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\nin: " << text;
  }
}

}  // namespace
}  // namespace tarrow::docgen
