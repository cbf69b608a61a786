// Dispatch of one command line: find the command, parse its flags, show help or report the
// framework's errors, check the argument rule, required flags and flag groups, call the handler.
#include <algorithm>
#include <exception>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/help.h"
#include "cli/parse.h"
#include "cli/suggest.h"
#include "utils/base/text.h"
#include "utils/term/output.h"

namespace tarrow::cli {

namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// A word between backquotes when it can stand there unchanged, otherwise double-quoted.
std::string backquoted(const std::string& word) {
  bool plain = true;
  // Goes rune by rune and stops at the first one that rules out backquotes.
  for (size_t i = 0; i < word.size() && plain;) {
    size_t len = 0;
    const char32_t r = utils::DecodeRune(word, i, len);
    // U+FFFD takes three bytes in UTF-8, so a length of 1 means a byte that did not decode, while
    // a genuine U+FFFD may stay.
    plain = !(r == '`' || (r < 0x20 && r != '\t') || r == 0x7F || r == 0xFEFF ||
              (r == 0xFFFD && len == 1));
    i += len;
  }
  if (!plain) return utils::Quote(word);
  std::string out = "`";
  out.append(word).append("`");
  return out;
}

// "[`a` `b`]": the words of an unknown help topic.
std::string topicList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += backquoted(words[i]);
  }
  out += ']';
  return out;
}

// Walks from the root, since the topic's words are a command path, and no words at all give the
// root's help. FindCommand reports an unknown word only when the walk ends on the root, so a wrong
// word after a valid command shows that command's help. An unknown topic goes to the error stream
// but still returns 0.
int runHelp(Command& cmd, const std::vector<std::string>& args, utils::Context& ctx) {
  utils::IO& io = ctx.io;
  Command& root = cmd.Root();
  const Found found = FindCommand(root, args);
  if (found.unknown) {
    io.err << "Unknown help topic " << topicList(args) << "\n" << UsageText(root);
    return 0;
  }
  io.out << HelpText(*found.cmd);
  return 0;
}

void addHelpCommand(Command& root) {
  auto help = std::make_unique<Command>();
  help->use = "help [command]";
  help->shortDesc = "Help about any command";
  help->longDesc = "Help provides help for any command in the application.\nSimply type " +
                   root.Name() + " help [path to command] for full details.";
  help->run = runHelp;
  help->manual = root.helpManual;
  root.AddCommand(std::move(help));
}

// Recurses through the whole tree, because dispatch asks for "help" on whichever command it lands
// on.
void addHelpFlags(Command& cmd) {
  cmd.EnsureHelpFlag();
  for (const auto& c : cmd.Children()) addHelpFlags(*c);
}

// The count n matters only to Exact and AtLeast. Under None the first extra word is reported as an
// unknown command, since FindCommand lets a word that names no child through as an argument below
// the root.
Status checkArgs(const Command& cmd, const std::vector<std::string>& args) {
  const auto received = args.size();
  const auto n = static_cast<size_t>(cmd.args.n);
  switch (cmd.args.rule) {
    case ArgsRule::Any:
      return {};
    case ArgsRule::None:
      if (received == 0) return {};
      return Error("unknown command " + utils::Quote(args[0]) + " for " +
                   utils::Quote(cmd.CommandPath()));
    case ArgsRule::Exact:
      if (received == n) return {};
      return Error("accepts " + std::to_string(n) + " arg(s), received " +
                   std::to_string(received));
    case ArgsRule::AtLeast:
      if (received >= n) return {};
      return Error("requires at least " + std::to_string(n) + " arg(s), only received " +
                   std::to_string(received));
  }
  return {};
}

Status checkRequired(const Command& cmd) {
  std::vector<std::string> missing;
  for (const auto& name : cmd.RequiredFlags()) {
    if (!cmd.Changed(name)) missing.push_back(name);
  }
  if (missing.empty()) return {};
  // Sorted, so the message does not depend on the order of registration. The separator closes and
  // reopens the quotes: a and b read "a", "b".
  std::sort(missing.begin(), missing.end());
  return Error("required flag(s) \"" + join(missing, "\", \"") + "\" not set");
}

std::vector<std::string> givenIn(const Command& cmd, const std::vector<std::string>& group) {
  std::vector<std::string> given;
  for (const auto& name : group) {
    if (cmd.Changed(name)) given.push_back(name);
  }
  return given;
}

// Reports the first broken group only, and looks at the one-required groups before the exclusive
// ones. The message keeps a group's declared order but sorts the flags given: group [c a b] with c
// and a set ends in [a c].
Status checkGroups(const Command& cmd) {
  for (const auto& group : cmd.OneRequiredGroups()) {
    if (givenIn(cmd, group).empty()) {
      return Error("at least one of the flags in the group [" + join(group, " ") + "] is required");
    }
  }
  for (const auto& group : cmd.ExclusiveGroups()) {
    auto given = givenIn(cmd, group);
    if (given.size() > 1) {
      std::sort(given.begin(), given.end());
      return Error("if any flags in the group [" + join(group, " ") +
                   "] are set none of the others can be; [" + join(given, " ") + "] were all set");
    }
  }
  return {};
}

// The order decides which error is shown when several apply: argument count, then required flags,
// then groups. It relies on ParseFlags having run, as the later checks ask which flags were
// changed.
Status validate(const Command& cmd, const std::vector<std::string>& args) {
  if (Status st = checkArgs(cmd, args); !st.ok()) return st;
  if (Status st = checkRequired(cmd); !st.ok()) return st;
  return checkGroups(cmd);
}

// The report of a rejected command line: the message, the command's usage and, as the last
// line, the message once more, so that it is what a user sees at the bottom of the terminal.
int failWithUsage(const Command& cmd, const std::string& message, utils::IO& io) {
  io.err << "Error: " << message << "\n" << UsageText(cmd) << "\n" << message << "\n";
  return 1;
}

// Points to --help instead of printing the whole usage, and repeats the message with its
// suggestions as the last line.
int failUnknownCommand(const Command& root, const std::string& word, utils::IO& io) {
  const std::string message = "unknown command " + utils::Quote(word) + " for " +
                              utils::Quote(root.CommandPath()) +
                              SuggestionsText(SuggestionsFor(root, word));
  io.err << "Error: " << message << "\n"
         << "Run '" << root.CommandPath() << " --help' for usage.\n"
         << message << "\n";
  return 1;
}

}  // namespace

// Help flags come last, so that the commands added just before get them too. The request command
// is given the word it was called by, which decides whether descriptions are printed.
void PrepareTree(Command& root, const std::vector<std::string>& words) {
  addHelpCommand(root);
  AddCompletionCommand(root);
  if (!words.empty() && IsCompletionRequest(words[0])) AddCompletionRequestCommand(root, words[0]);
  addHelpFlags(root);
}

namespace {

int dispatch(Command& root, const std::vector<std::string>& words, utils::Context& ctx) {
  utils::IO& io = ctx.io;
  PrepareTree(root, words);
  const Found found = FindCommand(root, words);
  if (found.unknown) return failUnknownCommand(root, *found.unknown, io);
  Command& cmd = *found.cmd;
  // Raw commands get their words unparsed, before any flag error or --help can step in. A
  // completion request needs this, since its words may hold unfinished flags.
  if (cmd.rawArgs) return cmd.run(cmd, found.rest, ctx);

  // Sets the flags on cmd itself, where GetBool, the checks and the handler then read them.
  auto parsed = ParseFlags(cmd, found.rest);
  if (!parsed.ok()) return failWithUsage(cmd, parsed.error().text(), io);
  // Stands after parsing, so a bad flag is reported even beside --help, and before validation, so
  // help works without the required arguments or flags. A command with no handler also ends here
  // with 0, whatever plain words are left over.
  if (cmd.GetBool("help") || !cmd.run) {
    io.out << HelpText(cmd);
    return 0;
  }
  const std::vector<std::string>& args = parsed.value();
  if (Status st = validate(cmd, args); !st.ok()) return failWithUsage(cmd, st.error().text(), io);
  return cmd.run(cmd, args, ctx);
}

}  // namespace

// Turns an exception from body into a message on the normal output and exit code 1.
int Guarded(utils::IO& io, const std::function<int()>& body) {
  try {
    return body();
  } catch (const utils::OutputError&) {
    // Passed on to the caller, because the reports below write to an output as well. This clause
    // has to come before the std::exception one, which could otherwise take it.
    throw;
  } catch (const std::exception& e) {
    io.out << "❌ Unexpected error: " << e.what() << "\n";
  } catch (...) {
    io.out << "❌ Unexpected error\n";
  }
  return 1;
}

// Preparing the tree and parsing run inside the guard too, not just the handler. Capturing by
// reference is enough, as the body is called before Guarded returns.
int Run(Command& root, const std::vector<std::string>& words, utils::Context& ctx) {
  return Guarded(ctx.io, [&] { return dispatch(root, words, ctx); });
}

}  // namespace tarrow::cli
