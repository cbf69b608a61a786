// What a function's files are, wherever they come from: the folders that deploy reads them from
// and completion offers, and the entrypoint among them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/model.h"

namespace tarrow::cmd {

// The folder of the function folders, below the working directory, and the name of the one that
// holds the code they share (uploaded with a function, never deployed as one).
inline constexpr const char* kFunctionsDir = "korvanta/functions";
inline constexpr const char* kSharedFolder = "_shared";

// The entrypoint path: the first file whose last path element is exactly "index.ts" (trailing
// "/" ignored), its name less one leading "/"; nullopt when there is none. A deploy's files
// from LoadFiles are clean relative paths, which this leaves as they are; the trimming is for
// names read out of a bundle.
std::optional<std::string> FindEntrypoint(const std::vector<model::FileItem>& files);

}  // namespace tarrow::cmd
