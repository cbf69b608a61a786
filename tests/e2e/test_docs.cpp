// The manual pages and completion files the build writes and the install puts in place: a page
// for every command naming every flag it takes, clean under both formatters' checks, and the
// completion files the same scripts as `tarrow completion`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cli/command.h"
#include "cmd/commands.h"
#include "e2e/harness.h"
#include "shell_output.h"

namespace tarrow::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// How a flag name reads in roff, where every dash of a flag is a minus.
std::string roffFlag(const std::string& dashed) {
  std::string out;
  for (char c : dashed) {
    if (c == '-') out += '\\';
    out += c;
  }
  return out;
}

void collect(const cli::Command& cmd, std::vector<const cli::Command*>& out) {
  out.push_back(&cmd);
  for (const auto& c : cmd.Children()) {
    if (!c->hidden) collect(*c, out);
  }
}

TEST(Docs, EveryCommandHasAPageNamingEveryFlag) {
  auto root = cmd::NewRootCommand();
  cli::PrepareTree(*root, {});
  std::vector<const cli::Command*> commands;
  collect(*root, commands);

  std::set<std::string> expected;
  for (const cli::Command* c : commands) {
    std::string name = c->CommandPath();
    std::replace(name.begin(), name.end(), ' ', '-');
    expected.insert(name + ".1");
    SCOPED_TRACE(name);
    const std::string page = readFile(fs::path(DOCS_DIR) / "man1" / (name + ".1"));
    ASSERT_FALSE(page.empty());
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SEE ALSO"}) {
      EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
    }
    EXPECT_EQ(page.find("\n.SH EXAMPLES\n") != std::string::npos, !c->example.empty());

    std::vector<const cli::Flag*> flags;
    for (const auto& f : c->LocalFlags()) flags.push_back(f.get());
    for (const cli::Command* a = c; a != nullptr; a = a->Parent()) {
      for (const auto& f : a->PersistentFlags()) flags.push_back(f.get());
    }
    for (const cli::Flag* f : flags) {
      EXPECT_NE(page.find("\\fB" + roffFlag("--" + f->name) + "\\fR"), std::string::npos)
          << f->name;
      if (f->shorthand != 0) {
        EXPECT_NE(page.find("\\fB" + roffFlag(std::string("-") + f->shorthand) + "\\fR"),
                  std::string::npos)
            << f->shorthand;
      }
    }
  }
  // And no page of a command that is gone.
  std::set<std::string> written;
  for (const auto& e : fs::directory_iterator(fs::path(DOCS_DIR) / "man1")) {
    written.insert(e.path().filename().string());
  }
  EXPECT_EQ(written, expected);
}

TEST(Docs, PagesPassBothFormattersChecks) {
  int pages = 0;
  for (const auto& e : fs::directory_iterator(fs::path(DOCS_DIR) / "man1")) {
    const std::string path = "'" + e.path().string() + "'";
    EXPECT_EQ(test::ShellOutput("groff -ww -z -man " + path), "");
    // A page carries the configured build date, which mandoc flags when it lies ahead of today;
    // that says nothing about the page, so only that warning is let through.
    EXPECT_EQ(test::ShellOutput("mandoc -T lint " + path + " 2>&1 | grep -v 'date in the future'"),
              "");
    ++pages;
  }
  EXPECT_GT(pages, 0);
}

TEST(Docs, CompletionFilesAreTheCommandsScripts) {
  for (const auto& [shell, file] : {std::pair<std::string, std::string>{"bash", "tarrow"},
                                    {"zsh", "_tarrow"},
                                    {"fish", "tarrow.fish"}}) {
    SCOPED_TRACE(shell);
    const RunResult r = RunTarrow({"completion", shell});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(readFile(fs::path(DOCS_DIR) / "completions" / file), r.out);
  }
}

}  // namespace
}  // namespace tarrow::test
