// The manual pages and completion files the build writes and the install puts in place: a page
// for every command naming every flag it takes, clean under both formatters' checks, and the
// completion files the same scripts as `tarrow completion`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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
    // The sections that the command's registration writes.
    EXPECT_NE(page.find("\n.SH EXIT STATUS\n"), std::string::npos)
        << name << " has no EXIT STATUS: its registration sets none in manual.exitStatus";
    EXPECT_NE(page.find("\n.SH EXAMPLES\n"), std::string::npos)
        << name << " has no EXAMPLES: its registration sets neither example nor manual.examples";

    // SEE ALSO: the parent and its other children (the root's too), and the page's own children.
    std::vector<const cli::Command*> related;
    if (const cli::Command* parent = c->Parent(); parent != nullptr) {
      related.push_back(parent);
      for (const auto& sibling : parent->Children()) {
        if (sibling.get() != c && !sibling->hidden) related.push_back(sibling.get());
      }
    }
    for (const auto& child : c->Children()) {
      if (!child->hidden) related.push_back(child.get());
    }
    const std::string seeAlso = page.substr(page.find("\n.SH SEE ALSO\n"));
    for (const cli::Command* r : related) {
      std::string ref = r->CommandPath();
      std::replace(ref.begin(), ref.end(), ' ', '-');
      EXPECT_NE(seeAlso.find(".BR " + roffFlag(ref) + " (1)"), std::string::npos)
          << "SEE ALSO names no " << ref;
    }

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

// A page as a reader sees it: overstrikes gone, one line per rendered line.
std::vector<std::string> renderedLines(const std::string& name) {
  const std::string path = (fs::path(DOCS_DIR) / "man1" / (name + ".1")).string();
  std::istringstream text(
      ShellOutput("mandoc -T utf8 -O width=1000 '" + path + "' | sed 's/.\x08//g'"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The text of a section, from the line that is its heading to the next heading line (one that
// starts at the margin), on one line with runs of white space as one space; "" when absent.
std::string section(const std::vector<std::string>& lines, const std::string& heading) {
  std::string out;
  bool in = false;
  for (const std::string& line : lines) {
    const bool isHeading = !line.empty() && line[0] != ' ';
    if (isHeading) {
      in = line == heading;
      if (in) out = heading;
      continue;
    }
    if (!in) continue;
    for (char c : line) {
      if (c == ' ' || c == '\t') {
        if (!out.empty() && out.back() != ' ') out += ' ';
      } else {
        out += c;
      }
    }
    if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

// What each page tells beyond its help: where the settings come from and the rule for a flag
// against its variable, the files read and written, the exit status, what happens behind the
// scenes, and examples. Each row names phrases that must stand in a section of the page; a
// section not named for a page must be absent from it.
TEST(Docs, PagesTellTheWholeStory) {
  const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<std::string> settings = {
      "KORVANTA_API_KEY", "KORVANTA_API_URL", "the flag --key (-k), then the .env file",
      "both hold a value and the two differ, the command stops before sending anything",
      "asks you to unset one of them"};
  const std::vector<std::string> proxies = {"https_proxy", "no_proxy", "SSL_CERT_FILE",
                                            "SSL_CERT_DIR"};
  const std::vector<std::string> network =
      join({{"TARROW_IDLE_TIMEOUT", "300 when unset", "TARROW_NO_PROGRESS",
             "Waiting for the answer · N s"},
            proxies});
  // What only the pages that read bundles, fetch ahead, or show a body's progress name.
  const std::vector<std::string> notForOneRequest = {"!TMPDIR", "!TARROW_AHEAD_BYTES",
                                                     "!how far an upload or download has got"};
  const std::vector<std::string> dotEnvSyntax = {
      ".env",
      "A URL taken from it gets its key from it too",
      "split at the first =",
      "quotes around a value are part of the value",
      "a line that starts with export names a different variable",
      "a # after a value is part of the value"};
  // A command's page names .env and leaves its syntax to tarrow(1).
  const std::vector<std::string> dotEnv = {".env", "A URL taken from it gets its key from it too",
                                           "Its syntax is in tarrow(1)", "!split at the first ="};
  const std::vector<std::string> exitGeneral = {
      "0 when the command did its work. 1 when it failed"};
  const std::vector<std::string> deno = {
      "only a bundle that this reader declines, which is rare, "
      "is handed to Deno"};
  const std::vector<std::string> transfer = {
      "deploy every function with verify_jwt on and with "
      "the slug as its name"};
  const std::vector<std::string> completion = {"Completion asks the instance for names",
                                               "within 2 seconds, it offers nothing",
                                               "Nothing goes anywhere else"};
  const std::vector<std::string> installed = {"installs the completion of bash, zsh and fish",
                                              "with no line added to ~/.bashrc"};
  const std::vector<std::string> stall = {"fails after TARROW_IDLE_TIMEOUT seconds"};
  const std::vector<std::string> folders = {
      "korvanta/functions/NAME/", ".ts, .js or .json", "node_modules included",
      "passed over without a message", "korvanta/functions/_shared/"};

  // page -> section -> phrases ("!phrase": must not stand there); "EXAMPLES" only needs to be
  // there on a page that borrows another's row.
  const std::map<std::string, std::map<std::string, std::vector<std::string>>> pages = {
      {"tarrow",
       {{"EXIT STATUS", join({exitGeneral, {"sync and migrate end with 1 when any function"}})},
        {"ENVIRONMENT", join({settings, network, {"TARROW_AHEAD_BYTES", "TMPDIR"}})},
        {"FILES", join({dotEnvSyntax,
                        folders,
                        {"OUTPUT/SLUG/", "--env-file FILE",
                         "/usr/share/bash-completion/completions/tarrow"}})},
        {"NOTES", join({transfer, deno, stall, completion, installed})},
        {"EXAMPLES", {"tarrow deploy hello-world"}}}},
      {"tarrow-list",
       {{"EXIT STATUS", exitGeneral},
        {"ENVIRONMENT", join({settings,
                              network,
                              notForOneRequest,
                              {"!for list, delete, deploy", "!sync and migrate do not read it"}})},
        {"FILES", join({dotEnv, {"!korvanta/functions", "!OUTPUT/SLUG/", "!--env-file"}})},
        {"NOTES", join({stall, {"!Deno", "!Completion asks"}})},
        {"EXAMPLES", {"tarrow list"}}}},
      {"tarrow-deploy",
       {{"EXIT STATUS", exitGeneral},
        {"ENVIRONMENT",
         join({settings,
               network,
               {"how far an upload or download has got", "!TMPDIR", "!TARROW_AHEAD_BYTES"}})},
        {"FILES", join({dotEnv, folders, {"!OUTPUT/SLUG/"}})},
        {"NOTES", join({stall, {"!Deno"}})},
        {"EXAMPLES", {"tarrow deploy hello-world"}}}},
      {"tarrow-download",
       {{"EXIT STATUS", join({exitGeneral, {"A file that cannot be saved"}})},
        {"ENVIRONMENT", join({settings, network, {"TMPDIR", "PATH", "!TARROW_AHEAD_BYTES"}})},
        {"FILES", join({dotEnv, {"OUTPUT/SLUG/", "!korvanta/functions"}})},
        {"NOTES", join({deno, stall})},
        {"EXAMPLES", {"tarrow download -s my-function"}}}},
      {"tarrow-secrets",
       {{"EXIT STATUS", {"it shows its help"}}, {"EXAMPLES", {"tarrow secrets set API_KEY"}}}},
      {"tarrow-secrets-set",
       {{"EXIT STATUS", exitGeneral},
        {"ENVIRONMENT", join({settings, network, notForOneRequest})},
        {"FILES", join({dotEnv, {"--env-file FILE", "\"-\" reads standard input"}})},
        {"NOTES", join({{"land in the shell's history", "--env-file - reads them"}, stall})},
        {"EXAMPLES", {"tarrow secrets set API_KEY=abc123", "tarrow secrets set --env-file -"}}}},
      {"tarrow-sync",
       {{"EXIT STATUS", {"1 when any function failed to download or to deploy"}},
        {"ENVIRONMENT", join({network,
                              {"TARROW_AHEAD_BYTES", "536870912 (512 MiB) when unset", "TMPDIR",
                               "!KORVANTA_API_KEY"}})},
        {"NOTES", join({transfer, deno, stall, {"read neither KORVANTA_API_KEY"}})},
        {"EXAMPLES", {"tarrow sync --all"}}}},
      {"tarrow-completion-bash",
       {{"EXIT STATUS", {"completion then offers nothing"}},
        {"ENVIRONMENT", join({{"KORVANTA_API_KEY", "KORVANTA_API_URL",
                               "completion offers nothing and sends nothing"},
                              proxies,
                              {"!TARROW_IDLE_TIMEOUT", "!TMPDIR"}})},
        {"FILES", join({{".env", "Its syntax is in tarrow(1)"},
                        {"/usr/share/bash-completion/completions/tarrow"}})},
        {"NOTES", join({completion, installed, {"!Deno"}})},
        {"EXAMPLES", {"source <(tarrow completion bash)"}}}},
      {"tarrow-version",
       {{"EXIT STATUS", {"0, whatever words follow the command"}},
        {"EXAMPLES", {"tarrow version"}}}},
      {"tarrow-help",
       {{"EXIT STATUS", {"0, also for a topic that is no command"}},
        {"EXAMPLES", {"tarrow help secrets set"}}}},
  };
  // The others of each kind carry the same sections as the row of their kind.
  const std::map<std::string, std::string> sameAs = {
      {"tarrow-delete", "tarrow-list"},
      {"tarrow-secrets-list", "tarrow-list"},
      {"tarrow-secrets-unset", "tarrow-list"},
      {"tarrow-migrate", "tarrow-sync"},
      {"tarrow-completion", "tarrow-completion-bash"},
      {"tarrow-completion-zsh", "tarrow-completion-bash"},
      {"tarrow-completion-fish", "tarrow-completion-bash"},
      {"tarrow-completion-powershell", "tarrow-completion-bash"},
  };
  size_t checked = 0;
  for (const auto& e : fs::directory_iterator(fs::path(DOCS_DIR) / "man1")) {
    const std::string name = e.path().stem().string();
    SCOPED_TRACE(name);
    auto row = pages.find(name);
    if (row == pages.end()) {
      const auto like = sameAs.find(name);
      if (like == sameAs.end()) {
        ADD_FAILURE() << name << " has no row in this test: add one to pages (the phrases each "
                      << "section of its page must hold) or to sameAs (the page it reads like)";
        continue;
      }
      row = pages.find(like->second);
    }
    const std::vector<std::string> text = renderedLines(name);
    for (const char* heading : {"EXIT STATUS", "ENVIRONMENT", "FILES", "NOTES", "EXAMPLES"}) {
      const std::string got = section(text, heading);
      const auto want = row->second.find(heading);
      if (want == row->second.end()) {
        EXPECT_EQ(got, "") << heading;
        continue;
      }
      EXPECT_NE(got, "") << heading;
      // A page that borrows a row has examples of its own.
      if (row->first != name && std::string(heading) == "EXAMPLES") continue;
      for (const std::string& phrase : want->second) {
        if (phrase.front() == '!') {
          EXPECT_EQ(got.find(phrase.substr(1)), std::string::npos)
              << heading << " names what is not this command's: " << phrase.substr(1)
              << "\nin: " << got;
        } else {
          EXPECT_NE(got.find(phrase), std::string::npos)
              << heading << ": " << phrase << "\nin: " << got;
        }
      }
    }
    ++checked;
  }
  EXPECT_EQ(checked, pages.size() + sameAs.size());
}

// Every TARROW_ variable the program's sources name is told of in tarrow(1), so that a new one
// cannot go undocumented.
TEST(Docs, EveryTarrowVariableIsInTheEnvironmentSection) {
  const std::string environment = section(renderedLines("tarrow"), "ENVIRONMENT");
  std::set<std::string> names;
  const std::regex variable("\"(TARROW_[A-Z_]+)");
  for (const auto& e : fs::recursive_directory_iterator(fs::path(SOURCE_DIR) / "src")) {
    if (e.path().extension() != ".cpp" && e.path().extension() != ".h") continue;
    const std::string text = readFile(e.path());
    for (std::sregex_iterator m(text.begin(), text.end(), variable), end; m != end; ++m) {
      names.insert((*m)[1]);
    }
  }
  EXPECT_GE(names.size(), 3u);  // TARROW_IDLE_TIMEOUT, TARROW_NO_PROGRESS, TARROW_AHEAD_BYTES
  for (const std::string& name : names) {
    EXPECT_NE(environment.find(name + " "), std::string::npos) << name;
  }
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
