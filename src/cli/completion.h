// Shell completion: the `completion` command that prints a script for bash, zsh, fish or
// PowerShell, and the hidden request command those scripts call while the user types.
//
// Request protocol: `<program> __complete WORD... PARTIAL` (or `__completeNoDesc` for names
// without descriptions) prints one candidate per line, "name" or "name<TAB>description", and a
// last line ":N" where N is a bit set: 4 means "offer no file names when nothing matched", 8
// "offer folder names only".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace tarrow::cli {

void AddCompletionCommand(Command& root);

bool IsCompletionRequest(std::string_view word);

// Added only for a run that is a completion request, so it never shows anywhere else.
void AddCompletionRequestCommand(Command& root, std::string_view invokedAs);

// What may follow the complete words typed so far, for the partial last word. Completers of
// flags and arguments take what they need (the instance's settings, the working directory)
// from ctx.
Completions Complete(Command& root, const std::vector<std::string>& words, std::string_view partial,
                     utils::Context& ctx);

// The script for one shell ("bash", "zsh", "fish", "powershell").
std::string CompletionScript(std::string_view shell, const std::string& program, bool descriptions);

}  // namespace tarrow::cli
