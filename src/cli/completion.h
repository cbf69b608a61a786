// Shell completion: the `completion` command that prints a script for bash, zsh, fish or
// PowerShell, and the hidden request command those scripts call while the user types.
//
// Request protocol: `<program> __complete WORD... PARTIAL` (or `__completeNoDesc` for names
// without descriptions) prints one candidate per line, "name" or "name<TAB>description", and a
// last line ":N" where N is a bit set: 4 means "offer no file names when nothing matched".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace tarrow::cli {

inline constexpr unsigned kDirectiveNoFileComp = 4;

void AddCompletionCommand(Command& root);

bool IsCompletionRequest(std::string_view word);

// Added only for a run that is a completion request, so it never shows anywhere else.
void AddCompletionRequestCommand(Command& root, std::string_view invokedAs);

struct Candidate {
  std::string name;
  std::string description;
};

struct Completions {
  std::vector<Candidate> candidates;
  unsigned directive = 0;
};

// What may follow the complete words typed so far, for the partial last word.
Completions Complete(Command& root, const std::vector<std::string>& words,
                     std::string_view partial);

// The script for one shell ("bash", "zsh", "fish", "powershell").
std::string CompletionScript(std::string_view shell, const std::string& program, bool descriptions);

}  // namespace tarrow::cli
