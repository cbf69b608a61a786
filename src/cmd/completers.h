// What the shell completion offers for the values that name things (completers.cpp).
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/connection.h"
#include "utils/base/context.h"

namespace tarrow::cmd {

// The instance's function slugs with their
// names and its secret names not yet on the line, both asked of the instance the connection flags
// on the line name; the function folders under korvanta/functions, and folders on disk.
cli::Completer slugCompleter(const ConnectionFlags& connection);
cli::Completer secretNameCompleter(const ConnectionFlags& connection);
cli::Completions completeFunctionFolders(cli::Command& cmd, const std::vector<std::string>& args,
                                         utils::Context& ctx);
cli::Completions completeDirectories(cli::Command& cmd, const std::vector<std::string>& args,
                                     utils::Context& ctx);

}  // namespace tarrow::cmd
