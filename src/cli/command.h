// Our small command-line framework: a tree of commands with text and switch flags (local and
// persistent), argument rules, required flags and the --slug/--all groups, generated help and
// usage text, the framework's error messages, suggestions, `help` and `completion`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/base/context.h"

namespace tarrow::cli {

enum class FlagKind { Text, Switch };

class Command;

// One completion candidate: what is inserted, and a short description (may be empty).
struct Candidate {
  std::string name;
  std::string description;
};

// Directive bits that tell the shell what to do beyond the candidates.
inline constexpr unsigned kDirectiveNoFileComp = 4;  // offer no file names when nothing matched
inline constexpr unsigned kDirectiveDirsOnly = 8;    // offer folder names only

struct Completions {
  std::vector<Candidate> candidates;
  unsigned directive = 0;
};

// Offers the values that may stand at the cursor, for a flag or for a positional argument. It
// gets the command with the flags already on the line parsed, the positional arguments already
// typed, and the context; the framework keeps only the candidates that begin with the partial
// word. It must never print anything.
using Completer = std::function<Completions(Command& cmd, const std::vector<std::string>& args,
                                            utils::Context& ctx)>;

struct Flag {
  std::string name;    // long form, without dashes
  char shorthand = 0;  // 0: none
  FlagKind kind = FlagKind::Text;
  std::string defValue;  // "" or "false" for switches
  std::string usage;
  std::string value;     // current value; starts as defValue
  bool changed = false;  // present on the command line
  bool secret = false;   // a key or token: its value is taken off the process's command line
  Completer complete{};  // what its value may be; empty: file names
  // The fields of an options record the flag is bound to, kept equal to value and changed from
  // the declaration on (the default first, then whatever the line gives), so that a handler reads
  // its own record instead of asking for the flag by name; null: none.
  std::string* textTarget = nullptr;  // a text flag's value
  bool* switchTarget = nullptr;       // a switch's value
  bool* givenTarget = nullptr;        // whether the flag was on the line

  // Binds given to whether the flag was on the line (for a handler that must tell a flag set to
  // its default from one left out).
  Flag& BindGiven(bool* given);
  // Marks the flag's value as a secret, which other users of the machine must not read in ps.
  Flag& Secret() {
    secret = true;
    return *this;
  }
  // Sets the value from the line and passes it on to the bound fields.
  void Set(std::string newValue);
  // Passes the value and whether it was given on to the bound fields.
  void Publish() const;
};

// One tagged paragraph of a manual page: a variable or a file, and what it does.
struct ManualEntry {
  std::string term;
  std::string text;  // help-text markup: blank lines part paragraphs
};

// What a command's manual page tells beyond its help, which stays as short as a terminal screen
// wants it. Help-text markup; an empty piece leaves its section out.
struct Manual {
  std::string exitStatus;
  std::vector<ManualEntry> environment;  // what it reads from the environment
  std::vector<ManualEntry> files;        // what it reads and writes
  std::string notes;                     // what happens behind the scenes
  std::string examples;                  // after the help's own examples, if any
};

// Any: words are handed over (or ignored); None: any word is an error; Exact/AtLeast: n words.
enum class ArgsRule { Any, None, Exact, AtLeast };

// How many positional words a command takes.
struct PositionalArgs {
  ArgsRule rule = ArgsRule::Any;
  int n = 0;
};

// A handler gets its command, the positional arguments and the context it takes everything else
// from (streams, environment, working directory); it returns the exit status and never ends the
// process itself. A command's handler usually only forwards its options record, whose fields its
// flags are bound to, to the function that does the work.
using Handler =
    std::function<int(Command& cmd, const std::vector<std::string>& args, utils::Context& ctx)>;

class Command {
 public:
  std::string use;  // "deploy <function-name>"; the first word is the name
  std::string shortDesc;
  std::string longDesc;
  std::string example;
  PositionalArgs args;
  Handler run;                       // empty: the command only shows its help
  bool hidden = false;               // left out of help listings, suggestions and completions
  std::vector<std::string> aliases;  // further names the command is found by
  bool rawArgs = false;      // no flag parsing: every word after the command path is an argument
  Completer completeArgs{};  // what its positional arguments may be; empty: subcommands only
  Manual manual;             // what its manual page adds
  // On the root: what the pages of the framework's help and completion commands add, which the
  // program tells (completion asks the program's completers); each shell's page also shows how
  // to load that shell's script.
  Manual helpManual;
  Manual completionManual;

  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Name() const;
  // "tarrow secrets set"
  std::string CommandPath() const;
  Command* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  Command& AddCommand(std::unique_ptr<Command> child);

  // Flag declaration. Returns the flag so that callers may keep a reference. A target binds the
  // flag to that field: it holds the default at once and the value the line gives once the flags
  // are parsed, before the handler runs. The field must live as long as the command: the record
  // that holds it is given to Keep, never left to the handler alone, which may be replaced (a
  // test's stub) while the flags are still parsed into the record. A switch without a target is
  // the framework's own (--help), read with GetBool.
  Flag& TextFlag(std::string* target, std::string name, char shorthand, std::string defValue,
                 std::string usage);
  Flag& SwitchFlag(std::string name, char shorthand, std::string usage);
  Flag& SwitchFlag(bool* target, std::string name, char shorthand, std::string usage);
  Flag& PersistentTextFlag(std::string* target, std::string name, char shorthand,
                           std::string defValue, std::string usage);
  // Keeps an object as long as the command: the record its flags are bound to.
  void Keep(std::shared_ptr<const void> owned) { kept_.push_back(std::move(owned)); }
  // The framework's -h/--help switch ("help for <name>"); added once per command.
  void EnsureHelpFlag();
  void MarkRequired(std::string_view name);
  // At least one of the names must be given, and not more than one.
  void MarkOneRequired(std::vector<std::string> names);
  void MarkMutuallyExclusive(std::vector<std::string> names);

  // Flag values after parsing, by name: the command's own flags, then persistent flags of its
  // ancestors. For the framework's own checks; a command reads the record its flags are bound
  // to. Asking for a flag the command does not have is a programming error (std::logic_error).
  bool GetBool(std::string_view name) const;
  bool Changed(std::string_view name) const;

  // Internal to the framework, public for the parser and help writer.
  std::vector<std::unique_ptr<Flag>>& LocalFlags() { return localFlags_; }
  std::vector<std::unique_ptr<Flag>>& PersistentFlags() { return persistentFlags_; }
  const std::vector<std::unique_ptr<Flag>>& LocalFlags() const { return localFlags_; }
  const std::vector<std::unique_ptr<Flag>>& PersistentFlags() const { return persistentFlags_; }
  const std::vector<std::string>& RequiredFlags() const { return required_; }
  const std::vector<std::vector<std::string>>& OneRequiredGroups() const { return oneRequired_; }
  const std::vector<std::vector<std::string>>& ExclusiveGroups() const { return exclusive_; }
  Flag* FindFlag(std::string_view name) const;  // own, persistent and inherited
  Flag* FindShorthand(char c) const;
  // The child whose name (or alias) is exactly word, or nullptr.
  Command* FindChild(std::string_view word) const;
  // The root of the tree.
  Command& Root();

 private:
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<std::unique_ptr<Flag>> localFlags_;
  std::vector<std::unique_ptr<Flag>> persistentFlags_;
  std::vector<std::string> required_;
  std::vector<std::vector<std::string>> oneRequired_;
  std::vector<std::vector<std::string>> exclusive_;
  std::vector<std::shared_ptr<const void>> kept_;
};

// Adds what the framework supplies to a tree built by the program: the `help` and `completion`
// commands (and the hidden completion-request command when words ask for it) and a -h/--help
// switch on every command. Run does this itself.
void PrepareTree(Command& root, const std::vector<std::string>& words);

// Runs the tree on the words after the program name: adds `help` and `completion`, dispatches,
// prints help screens and framework errors, calls the handler. Returns the exit status.
int Run(Command& root, const std::vector<std::string>& words, utils::Context& ctx);

// Runs body and returns its exit status. Nothing may end a run with a crash: whatever escapes
// body is a failed command (1), reported in the handlers' own way ("❌ Unexpected error: ..." on
// out), except utils::OutputError, which is passed on: lost output is the caller's to report,
// our stream being the one gone.
int Guarded(utils::IO& io, const std::function<int()>& body);

}  // namespace tarrow::cli
