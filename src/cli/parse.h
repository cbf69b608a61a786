// Finding the command a command line names, and parsing its flags.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "utils/base/result.h"

namespace tarrow::cli {

// Accepts 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
std::optional<bool> ParseBool(std::string_view s);

// How many following words the flag word takes as its value (0 or 1), judged by the flags cmd
// knows. A flag that cmd does not know is assumed to take one unless its value is attached, so
// that flags of a deeper command may stand before that command's name.
int ValueWordsTaken(const Command& cmd, std::string_view word);

// Index of the first word that is neither a flag nor a flag's value, stopping at "--";
// words.size() when there is none. Empty words never count.
size_t FirstPlainWord(const Command& cmd, const std::vector<std::string>& words);

struct Found {
  Command* cmd = nullptr;
  std::vector<std::string> rest;       // the words without the command path
  std::optional<std::string> unknown;  // a plain word left over when the walk ended on the root
};

// Walks from root along the plain words, descending while a word names a child.
Found FindCommand(Command& root, const std::vector<std::string>& words);

// Sets the flags of cmd (its own and the inherited ones) from words and returns the positional
// arguments. The error text is the framework's message ("unknown flag: --x"). The values of the
// secret flags given are then taken off the process's command line (HideArgumentValues).
Result<std::vector<std::string>> ParseFlags(Command& cmd, const std::vector<std::string>& words);

}  // namespace tarrow::cli
