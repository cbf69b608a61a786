// Help screens and usage text, in the layout every command shares.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace tarrow::cli {

// The flag table of one help section: sorted by long name, help texts aligned three columns
// after the longest "-s, --name string" part. Every line ends in a line break.
std::string FlagUsages(std::vector<const Flag*> flags);

// "Usage:" down to the closing line break (no description).
std::string UsageText(const Command& cmd);

// The description, an empty line, then the usage text.
std::string HelpText(const Command& cmd);

// The command's subcommands that help listings, suggestions and completions show.
std::vector<const Command*> VisibleChildren(const Command& cmd);

}  // namespace tarrow::cli
