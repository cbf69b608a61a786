#include "cli/completion.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>

#include "cli/help.h"
#include "cli/parse.h"
#include "completion/bash.h"
#include "completion/fish.h"
#include "completion/powershell.h"
#include "completion/zsh.h"
#include "utils/base/text.h"

namespace tarrow::cli {

namespace {

// Printed scripts contain these names, so a script that a user has saved stops working if they
// change.
constexpr std::string_view kRequest = "__complete";
constexpr std::string_view kRequestNoDesc = "__completeNoDesc";

// More than a person reads in a list, and a shell given tens of thousands freezes over them.
constexpr size_t kMaxCandidates = 1000;

// The scripts, embedded from src/cli/completion/. @PROG@ is the program's name, @FUNC@ that name
// as a shell identifier and @REQUEST@ the hidden request command (with or without descriptions).
using embedded::kBashScript;
using embedded::kFishScript;
using embedded::kPowerShellScript;
using embedded::kZshScript;

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, or the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// Each byte other than an ASCII letter or digit becomes an underscore: "my-tool" gives "my_tool".
// A leading digit may stay because the scripts put underscores before the identifier.
std::string shellIdentifier(const std::string& program) {
  std::string id = program;
  for (char& c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) c = '_';
  }
  return id;
}

struct Shell {
  std::string_view name;
  std::string_view script;
  std::string_view howToLoad;  // @PROG@ stands for the program
  std::string_view examples;   // its manual page's; @PROG@ as above
};

constexpr std::array<Shell, 4> kShells = {{
    {"bash", kBashScript,
     "To load completions in the current shell:\n\n"
     "  source <(@PROG@ completion bash)\n\n"
     "To load them in every new shell, add that line to your ~/.bashrc.",
     "  # Load completion in the running shell\n"
     "  source <(@PROG@ completion bash)\n"
     "\n"
     "  # Load it in every new shell\n"
     "  @PROG@ completion bash > ~/.local/share/bash-completion/completions/@PROG@"},
    {"fish", kFishScript,
     "To load completions in the current shell:\n\n"
     "  @PROG@ completion fish | source\n\n"
     "To load them in every new shell:\n\n"
     "  @PROG@ completion fish > ~/.config/fish/completions/@PROG@.fish",
     "  # Load it in every new shell\n"
     "  @PROG@ completion fish > ~/.config/fish/completions/@PROG@.fish"},
    {"powershell", kPowerShellScript,
     "To load completions in the current shell:\n\n"
     "  @PROG@ completion powershell | Out-String | Invoke-Expression\n\n"
     "To load them in every new shell, add that line to your PowerShell profile.",
     "  # Load completion in the running session\n"
     "  @PROG@ completion powershell | Out-String | Invoke-Expression"},
    {"zsh", kZshScript,
     "Completion must be enabled in zsh (autoload -U compinit; compinit in your ~/.zshrc).\n\n"
     "To load completions in the current shell:\n\n"
     "  source <(@PROG@ completion zsh)\n\n"
     "To load them in every new shell, save the script as _@PROG@ in a directory of your "
     "$fpath:\n\n"
     "  @PROG@ completion zsh > \"${fpath[1]}/_@PROG@\"",
     "  # Load it in every new shell (a folder on fpath)\n"
     "  @PROG@ completion zsh > \"${fpath[1]}/_@PROG@\""},
}};

// Whether the character at s[i] is a control (C0, DEL, C1, or a lone C1 byte) or a format
// character (a bidirectional control, U+200B); len gets its length in bytes.
bool controlAt(std::string_view s, size_t i, size_t& len) {
  const char32_t r = utils::DecodeRune(s, i, len);
  if (len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
    return static_cast<unsigned char>(s[i]) <= 0x9F;
  }
  return utils::IsControlOrFormat(r);
}

bool hasControl(std::string_view s) {
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    if (controlAt(s, i, len)) return true;
  }
  return false;
}

// A description on one line: control and format characters become spaces.
std::string flattened(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    if (controlAt(s, i, len)) {
      out += ' ';
    } else {
      out.append(s.substr(i, len));
    }
  }
  return out;
}

int runCompletionRequest(Command& cmd, const std::vector<std::string>& args, bool descriptions,
                         utils::Context& ctx) {
  std::vector<std::string> words = args;
  std::string partial;
  if (!words.empty()) {
    partial = words.back();
    words.pop_back();
  }
  const Completions result = Complete(cmd.Root(), words, partial, ctx);
  std::unordered_set<std::string_view> given;
  for (const auto& c : result.candidates) {
    if (given.size() == kMaxCandidates) break;
    // A name from an instance is inserted into the user's command line: one that would break
    // the one-line-per-candidate protocol is left out rather than mangled. A name listed twice
    // is offered once, so that a shell never takes two equal names for two choices.
    if (c.name.empty() || hasControl(c.name) || !given.insert(c.name).second) continue;
    ctx.io.out << c.name;
    if (descriptions && !c.description.empty()) ctx.io.out << '\t' << flattened(c.description);
    ctx.io.out << '\n';
  }
  ctx.io.out << ':' << result.directive << '\n';
  return 0;
}

// A text shorter than the prefix does not match, and an empty prefix matches everything, so an
// empty partial word keeps all candidates.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void addIfMatches(std::vector<Candidate>& out, std::string name, const std::string& description,
                  std::string_view partial) {
  if (startsWith(name, partial)) out.push_back({std::move(name), description});
}

// Only primary names are offered, not aliases. The sort works on a local list of pointers and
// leaves the tree's own order alone.
std::vector<Candidate> commandCandidates(const Command& cmd, std::string_view partial) {
  auto children = VisibleChildren(cmd);
  std::sort(children.begin(), children.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  std::vector<Candidate> out;
  for (const Command* c : children) addIfMatches(out, c->Name(), c->shortDesc, partial);
  return out;
}

// Flags not given yet; short forms too unless the partial word already reads "--".
std::vector<Candidate> flagCandidates(const Command& cmd, std::string_view partial) {
  std::vector<const Flag*> flags;
  for (const auto& f : cmd.LocalFlags()) flags.push_back(f.get());
  for (const Command* c = &cmd; c != nullptr; c = c->Parent()) {
    for (const auto& f : c->PersistentFlags()) flags.push_back(f.get());
  }
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<Candidate> out;
  for (const Flag* f : flags) {
    // This mark is set by parsing, so the caller has to run ParseFlags on the earlier words first.
    if (f->changed) continue;
    addIfMatches(out, "--" + f->name, f->usage, partial);
    // A partial "-" offers both "--slug" and "-s", while "--s" can only become a long form.
    if (f->shorthand != 0 && !startsWith(partial, "--")) {
      addIfMatches(out, std::string("-") + f->shorthand, f->usage, partial);
    }
  }
  return out;
}

// The flag a flag word (without attached value) names: "--slug", "-s", or the last letter of a
// run of shorthands ("-vs").
const Flag* flagOfWord(const Command& cmd, std::string_view word) {
  if (startsWith(word, "--")) return cmd.FindFlag(word.substr(2));
  if (word.size() >= 2 && word[0] == '-') return cmd.FindShorthand(word.back());
  return nullptr;
}

// Parses words for the marks it leaves: each flag given is marked changed, and flagCandidates
// leaves it out. Whether the words parse does not matter to a list of flag names: a word that does
// not ends the marking where it stands, and its failure is dropped here.
void markGivenFlags(Command& cmd, const std::vector<std::string>& words) {
  [[maybe_unused]] const auto parsed = ParseFlags(cmd, words);
}

// The completer's directive passes through untouched, so it still decides what the shell does when
// no candidate survives the filter.
Completions offered(const Completer& complete, Command& cmd, const std::vector<std::string>& args,
                    std::string_view partial, utils::Context& ctx) {
  Completions all = complete(cmd, args, ctx);
  std::erase_if(all.candidates, [&](const Candidate& c) { return !startsWith(c.name, partial); });
  return all;
}

}  // namespace

bool IsCompletionRequest(std::string_view word) {
  return word == kRequest || word == kRequestNoDesc;
}

void AddCompletionRequestCommand(Command& root, std::string_view invokedAs) {
  // Both names reach the same command, so the name it was called by decides the descriptions.
  const bool descriptions = invokedAs == kRequest;
  auto c = std::make_unique<Command>();
  c->use = std::string(kRequest) + " [command-line]";
  c->aliases = {std::string(kRequestNoDesc)};
  c->shortDesc = "Answer a completion request from a shell script";
  c->hidden = true;
  // The words belong to the line being completed; parsed as flags, a "--slug" among them would be
  // taken for a flag of this command.
  c->rawArgs = true;
  c->run = [descriptions](Command& self, const std::vector<std::string>& args,
                          utils::Context& ctx) {
    return runCompletionRequest(self, args, descriptions, ctx);
  };
  root.AddCommand(std::move(c));
}

Completions Complete(Command& root, const std::vector<std::string>& words, std::string_view partial,
                     utils::Context& ctx) {
  const Found found = FindCommand(root, words);
  if (found.unknown || found.cmd->rawArgs) return {{}, kDirectiveNoFileComp};
  Command& cmd = *found.cmd;

  // Where does the partial word stand: after "--", or as the value of the flag before it?
  bool afterDashes = false;
  const auto& rest = found.rest;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--") {
      afterDashes = true;
      break;
    }
    const auto taken = static_cast<size_t>(ValueWordsTaken(cmd, rest[i]));
    if (taken > 0 && i + taken >= rest.size()) {  // the partial word is this flag's value
      const Flag* flag = flagOfWord(cmd, rest[i]);
      if (flag == nullptr || !flag->complete) return {};  // file names may do
      const std::vector<std::string> before(rest.begin(), rest.begin() + static_cast<long>(i));
      auto parsed = ParseFlags(cmd, before);
      return offered(flag->complete, cmd, parsed.ok() ? parsed.value() : std::vector<std::string>{},
                     partial, ctx);
    }
    i += taken;
  }
  if (!afterDashes && startsWith(partial, "-")) {
    if (partial.find('=') != std::string_view::npos) return {};
    markGivenFlags(cmd, rest);
    return {flagCandidates(cmd, partial), kDirectiveNoFileComp};
  }
  if (afterDashes) return {{}, kDirectiveNoFileComp};

  auto parsed = ParseFlags(cmd, rest);
  const std::vector<std::string> args = parsed.ok() ? parsed.value() : std::vector<std::string>{};
  if (cmd.Name() == "help" && cmd.Parent() == &root) {
    const Found target = FindCommand(root, args);
    if (target.unknown || FirstPlainWord(*target.cmd, target.rest) < target.rest.size()) {
      return {{}, kDirectiveNoFileComp};
    }
    return {commandCandidates(*target.cmd, partial), kDirectiveNoFileComp};
  }
  if (cmd.completeArgs) return offered(cmd.completeArgs, cmd, args, partial, ctx);
  if (!args.empty()) return {{}, kDirectiveNoFileComp};
  return {commandCandidates(cmd, partial), kDirectiveNoFileComp};
}

// Returns an empty string for a shell that is not in the table. The program name goes in last, so
// nothing inside it can be taken for one of the other placeholders.
std::string CompletionScript(std::string_view shell, const std::string& program,
                             bool descriptions) {
  for (const Shell& s : kShells) {
    if (s.name != shell) continue;
    std::string script =
        replaceAll(std::string(s.script), "@REQUEST@", descriptions ? kRequest : kRequestNoDesc);
    script = replaceAll(std::move(script), "@FUNC@", shellIdentifier(program));
    return replaceAll(std::move(script), "@PROG@", program);
  }
  return "";
}

void AddCompletionCommand(Command& root) {
  auto completion = std::make_unique<Command>();
  completion->use = "completion";
  completion->shortDesc = "Generate the autocompletion script for the specified shell";
  completion->longDesc = replaceAll(
      "Print a script that makes your shell complete @PROG@'s commands and flags.\n"
      "The help of each shell's subcommand tells how to load it.",
      "@PROG@", root.Name());
  completion->manual = root.completionManual;
  Command& parent = root.AddCommand(std::move(completion));
  for (const Shell& s : kShells) {
    auto c = std::make_unique<Command>();
    c->use = std::string(s.name);
    c->shortDesc = "Generate the autocompletion script for " + std::string(s.name);
    c->longDesc = replaceAll("Print the completion script of @PROG@ for " + std::string(s.name) +
                                 ".\n\n" + std::string(s.howToLoad),
                             "@PROG@", root.Name());
    c->args = {ArgsRule::None, 0};
    c->manual = root.completionManual;
    c->manual.examples = replaceAll(std::string(s.examples), "@PROG@", root.Name());
    const std::string shell(s.name);
    auto noDescriptions = std::make_shared<bool>(false);
    c->run = [shell, noDescriptions](Command& self, const std::vector<std::string>&,
                                     utils::Context& ctx) {
      ctx.io.out << CompletionScript(shell, self.Root().Name(), !*noDescriptions);
      return 0;
    };
    c->Keep(noDescriptions);  // the switch is bound to it, whatever becomes of the handler
    c->SwitchFlag(noDescriptions.get(), "no-descriptions", 0, "disable completion descriptions");
    parent.AddCommand(std::move(c));
  }
}

}  // namespace tarrow::cli
