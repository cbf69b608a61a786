/*
 * Completes command lines in two halves: shell scripts that call the program back with the words
 * typed so far, and a hidden command that answers them. A request goes from the script through
 * runCompletionRequest to Complete, which finds the command, works out what the last word stands
 * for and collects candidates. The answer is one candidate per line, with a tab before any
 * description, then a line with a colon and the directive number. The scripts and
 * runCompletionRequest share that format, so a change to it has to reach them all.
 */
#include "cli/completion.h"

#include <algorithm>
#include <array>

#include "cli/help.h"
#include "cli/parse.h"

namespace tarrow::cli {

namespace {

// Printed scripts contain these names, so a script that a user has saved stops working if they
// change.
constexpr std::string_view kRequest = "__complete";
constexpr std::string_view kRequestNoDesc = "__completeNoDesc";

// ---- The scripts. @PROG@ is the program's name, @FUNC@ that name as a shell identifier and
// @REQUEST@ the hidden request command (with or without descriptions).

constexpr std::string_view kBashScript = R"SH(# bash completion for @PROG@
# Load it into the current shell with:  source <(@PROG@ completion bash)

__@FUNC@_complete() {
    local i word joined=0
    local -a words=()
    # bash splits "--flag=value" and "NAME=VALUE" at "="; put such words back together.
    for ((i = 1; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((${#words[@]} > 0)) && [[ $word == "=" || $joined == 1 ]]; then
            words[${#words[@]}-1]+=$word
            if [[ $word == "=" ]]; then joined=1; else joined=0; fi
        else
            words+=("$word")
            joined=0
        fi
    done
    ((${#words[@]} > 0)) || words=("")

    local out
    out=$("${COMP_WORDS[0]}" @REQUEST@ "${words[@]}" 2>/dev/null) || return 0

    local line directive=0
    local -a names=() descs=()
    while IFS= read -r line; do
        if [[ $line == :* ]]; then
            directive=${line#:}
        elif [[ -n $line ]]; then
            names+=("${line%%$'\t'*}")
            if [[ $line == *$'\t'* ]]; then descs+=("${line#*$'\t'}"); else descs+=(""); fi
        fi
    done <<<"$out"

    COMPREPLY=()
    if ((${#names[@]} == 1)); then
        COMPREPLY=("${names[0]}")
    elif ((${#names[@]} > 1)); then
        # Several candidates are only listed, never inserted whole, so they may carry their
        # descriptions.
        local width=0 name
        for name in "${names[@]}"; do ((${#name} > width)) && width=${#name}; done
        for i in "${!names[@]}"; do
            if [[ -n ${descs[i]} ]]; then
                COMPREPLY+=("$(printf '%-*s  (%s)' "$width" "${names[i]}" "${descs[i]}")")
            else
                COMPREPLY+=("${names[i]}")
            fi
        done
    fi
    if ((${#COMPREPLY[@]} == 0 && (directive & 8) != 0)); then
        compopt +o default -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "${words[${#words[@]}-1]}")
    elif ((${#COMPREPLY[@]} == 0 && (directive & 4) != 0)); then
        compopt +o default 2>/dev/null
    fi
    return 0
}

complete -o default -F __@FUNC@_complete @PROG@
)SH";

// The quoted slice up to CURRENT keeps an empty last word, which tells the program that a new word
// is being started. Colons in names are escaped because _describe splits name from description at
// the first plain colon. With no candidates, a directive of 8 lists folders, 4 lists nothing and 0
// lists files. Loaded as an autoloaded function the script answers the call at once; when sourced,
// it registers itself with compdef.
constexpr std::string_view kZshScript = R"SH(#compdef @PROG@
# zsh completion for @PROG@
# Load it into the current shell with:  source <(@PROG@ completion zsh)

__@FUNC@_complete() {
    local -a lines candidates
    local line name desc directive=0
    lines=("${(@f)$(${words[1]} @REQUEST@ "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    for line in "${lines[@]}"; do
        if [[ $line == :* ]]; then
            directive=${line#:}
        elif [[ -n $line ]]; then
            name=${line%%$'\t'*}
            desc=
            [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
            candidates+=("${name//:/\\:}${desc:+:$desc}")
        fi
    done
    if ((${#candidates} > 0)); then
        _describe '@PROG@' candidates
    elif (((directive & 8) != 0)); then
        _files -/
    elif (((directive & 4) == 0)); then
        _files
    fi
}

if [[ "${funcstack[1]}" == "_@FUNC@" ]]; then
    __@FUNC@_complete "$@"
else
    compdef __@FUNC@_complete @PROG@
fi
)SH";

// Fish itself reads "name, tab, description", so candidate lines pass through unchanged once the
// directive line is taken off the end. The -f option turns off fish's own file names, so the
// function has to add paths itself. The directive bits are tested by arithmetic: 8 gives
// floor(8/8) % 2 = 1 and lists folders; 4 gives 0 there and then floor(4/4) % 2 = 1, so nothing is
// listed; 0 falls through to paths. The first complete line erases earlier rules for the program.
constexpr std::string_view kFishScript = R"SH(# fish completion for @PROG@
# Load it into the current shell with:  @PROG@ completion fish | source

function __@FUNC@_complete
    set -l tokens (commandline -opc)
    set -l program $tokens[1]
    set -e tokens[1]
    set -l current (commandline -ct)
    set -l out ($program @REQUEST@ $tokens $current 2>/dev/null)
    or return
    set -l directive 0
    if test (count $out) -gt 0; and string match -qr '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if test (count $out) -gt 0
        printf '%s\n' $out
    else if test (math "floor($directive / 8) % 2") -eq 1
        __fish_complete_directories $current
    else if test (math "floor($directive / 4) % 2") -eq 0
        __fish_complete_path $current
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FUNC@_complete)'
)SH";

// Elements that start at or after the cursor are dropped, and the last one kept is replaced by the
// word as typed up to the cursor. When that word is empty, an empty argument is added instead,
// since the program takes the last argument as the partial word. The directive line is removed and
// not acted on. A candidate without a description uses its name as the tooltip, because
// CompletionResult rejects an empty one.
constexpr std::string_view kPowerShellScript = R"SH(# powershell completion for @PROG@
# Load it into the current shell with:  @PROG@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $words = @()
    foreach ($element in $CommandAst.CommandElements) {
        if ($element.Extent.StartOffset -ge $CursorPosition) { break }
        $words += $element.Extent.Text
    }
    $program = $words[0]
    $request = @($words | Select-Object -Skip 1)
    if ($WordToComplete -eq '') {
        $request += ''
    } elseif ($request.Count -gt 0) {
        $request[-1] = $WordToComplete
    }
    # Before 7.3, PowerShell drops empty arguments on their way to a native program.
    if ($PSVersionTable.PSVersion -lt [version]'7.3') {
        $request = @($request | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } })
    }

    $out = @(& $program @REQUEST@ @request 2>$null)
    if ($out.Count -gt 0 -and $out[-1] -match '^:\d+$') {
        $out = @($out | Select-Object -SkipLast 1)
    }
    foreach ($line in $out) {
        if ($line -eq '') { continue }
        $name, $desc = $line -split "`t", 2
        if (-not $desc) { $desc = $name }
        [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $desc)
    }
}
)SH";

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
};

// Drives both the subcommands of completion and the script lookup, so an entry added here appears
// in both; the array size has to grow with it.
constexpr std::array<Shell, 4> kShells = {{
    {"bash", kBashScript,
     "To load completions in the current shell:\n\n"
     "  source <(@PROG@ completion bash)\n\n"
     "To load them in every new shell, add that line to your ~/.bashrc."},
    {"fish", kFishScript,
     "To load completions in the current shell:\n\n"
     "  @PROG@ completion fish | source\n\n"
     "To load them in every new shell:\n\n"
     "  @PROG@ completion fish > ~/.config/fish/completions/@PROG@.fish"},
    {"powershell", kPowerShellScript,
     "To load completions in the current shell:\n\n"
     "  @PROG@ completion powershell | Out-String | Invoke-Expression\n\n"
     "To load them in every new shell, add that line to your PowerShell profile."},
    {"zsh", kZshScript,
     "Completion must be enabled in zsh (autoload -U compinit; compinit in your ~/.zshrc).\n\n"
     "To load completions in the current shell:\n\n"
     "  source <(@PROG@ completion zsh)\n\n"
     "To load them in every new shell, save the script as _@PROG@ in a directory of your "
     "$fpath:\n\n"
     "  @PROG@ completion zsh > \"${fpath[1]}/_@PROG@\""},
}};

// The test for c >= 0 matters where char is signed: the bytes of non-ASCII UTF-8 text are negative
// there and would otherwise count as control characters.
bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return c == '\x7f' || (c >= 0 && c < 0x20); });
}

// A description on one line: control characters become spaces.
std::string flattened(std::string s) {
  for (char& c : s) {
    if (c == '\x7f' || (c >= 0 && c < 0x20)) c = ' ';
  }
  return s;
}

// The last argument is the word at the cursor and the rest are finished words: {"deploy", ""} asks
// what may follow deploy, with an empty partial word. Without arguments both parts are empty. The
// command passed in is the request command itself, so the search has to start from its root.
int runCompletionRequest(Command& cmd, const std::vector<std::string>& args, bool descriptions,
                         utils::Context& ctx) {
  std::vector<std::string> words = args;
  std::string partial;
  if (!words.empty()) {
    partial = words.back();
    words.pop_back();
  }
  const Completions result = Complete(cmd.Root(), words, partial, ctx);
  for (const auto& c : result.candidates) {
    // A name from an instance is inserted into the user's command line: one that would break
    // the one-line-per-candidate protocol is left out rather than mangled.
    if (c.name.empty() || hasControl(c.name)) continue;
    ctx.io.out << c.name;
    if (descriptions && !c.description.empty()) ctx.io.out << '\t' << flattened(c.description);
    ctx.io.out << '\n';
  }
  // Written even when there are no candidates, and last, because the fish and PowerShell scripts
  // look for it on the final line.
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
  // Neither case leaves anything to suggest, and file names would mislead, so the shell is told to
  // offer nothing.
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
    // Suppose --slug takes one word. With rest {"--slug"}, 0 + 1 >= 1 holds, so the partial word
    // is its value. With {"--slug", "my"}, 0 + 1 >= 2 fails and the value is skipped, which also
    // keeps a value of "--" from being read as the end of the flags.
    const auto taken = static_cast<size_t>(ValueWordsTaken(cmd, rest[i]));
    if (taken > 0 && i + taken >= rest.size()) {  // the partial word is this flag's value
      const Flag* flag = flagOfWord(cmd, rest[i]);
      if (flag == nullptr || !flag->complete) return {};  // file names may do
      const std::vector<std::string> before(rest.begin(), rest.begin() + static_cast<long>(i));
      // The flag at i is left out because its value is still being typed. If the earlier words do
      // not parse, the completer is called with no positional arguments.
      auto parsed = ParseFlags(cmd, before);
      return offered(flag->complete, cmd, parsed.ok() ? parsed.value() : std::vector<std::string>{},
                     partial, ctx);
    }
    i += taken;
  }
  if (!afterDashes && startsWith(partial, "-")) {
    // A value attached as in "--slug=my" gets no candidates; the directive stays 0, so the shell
    // may offer file names.
    if (partial.find('=') != std::string_view::npos) return {};
    (void)ParseFlags(cmd, rest);  // marks the flags already given
    return {flagCandidates(cmd, partial), kDirectiveNoFileComp};
  }
  if (afterDashes) return {{}, kDirectiveNoFileComp};

  // Besides giving the positional words, this fills in the flag values that a completer may read
  // from cmd.
  auto parsed = ParseFlags(cmd, rest);
  const std::vector<std::string> args = parsed.ok() ? parsed.value() : std::vector<std::string>{};
  // Arguments of the built-in help name a command path, so they are looked up from the root: after
  // "help secrets" the subcommands of secrets are offered. A plain word left over after the lookup
  // means the path leads nowhere, and nothing is offered.
  if (cmd.Name() == "help" && cmd.Parent() == &root) {
    const Found target = FindCommand(root, args);
    if (target.unknown || FirstPlainWord(*target.cmd, target.rest) < target.rest.size()) {
      return {{}, kDirectiveNoFileComp};
    }
    return {commandCandidates(*target.cmd, partial), kDirectiveNoFileComp};
  }
  // A command's own completer takes precedence over its subcommand names. Without one, those names
  // are offered only while no positional word has been typed.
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
  // The tree owns the command from here on; the reference stays valid while the subcommands are
  // added below.
  Command& parent = root.AddCommand(std::move(completion));
  for (const Shell& s : kShells) {
    auto c = std::make_unique<Command>();
    c->use = std::string(s.name);
    c->shortDesc = "Generate the autocompletion script for " + std::string(s.name);
    c->longDesc = replaceAll("Print the completion script of @PROG@ for " + std::string(s.name) +
                                 ".\n\n" + std::string(s.howToLoad),
                             "@PROG@", root.Name());
    c->args = {ArgsRule::None, 0};
    const std::string shell(s.name);
    // The name is read from the root when the command runs, since self is two levels down. Setting
    // the switch makes the printed script call the request name that leaves descriptions out.
    c->run = [shell](Command& self, const std::vector<std::string>&, utils::Context& ctx) {
      ctx.io.out << CompletionScript(shell, self.Root().Name(), !self.GetBool("no-descriptions"));
      return 0;
    };
    // GetBool throws for an undeclared flag, so this name and the one read in the handler have to
    // stay the same.
    c->SwitchFlag("no-descriptions", 0, "disable completion descriptions");
    parent.AddCommand(std::move(c));
  }
}

}  // namespace tarrow::cli
