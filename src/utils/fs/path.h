// Lexical path rules shared by the directory loader and the safe file writer.
#pragma once

#include <string>
#include <string_view>

namespace tarrow::utils {

// The shortest path naming the same place by lexical rules alone: repeated "/" made one, "."
// elements dropped, ".." taking away the element before it (kept at the start of a relative path,
// dropped at the root); "." for an empty result.
std::string CleanPath(std::string_view path);

// The elements joined with "/" (empty ones left out) and cleaned.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace tarrow::utils
