// Suggestions for a mistyped command name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace tarrow::cli {

// Edit distance between two texts, counted in code points.
size_t Levenshtein(std::string_view a, std::string_view b);

// The same when it is at most limit, else limit + 1; in time proportional to the texts' length
// times limit, so that a long name costs little more than a short one.
size_t LevenshteinWithin(std::string_view a, std::string_view b, size_t limit);

// The children of parent, in registration order, whose lower-case name is within distance 2 of
// the lower-case typed word or begins with it. `help` and hidden commands are never suggested.
std::vector<std::string> SuggestionsFor(const Command& parent, std::string_view typed);

// "\n\nDid you mean this?\n\tname\n..." or "" when there is nothing to suggest.
std::string SuggestionsText(const std::vector<std::string>& names);

}  // namespace tarrow::cli
