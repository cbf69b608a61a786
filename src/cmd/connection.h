// The root's connection flags, which the commands that talk to one instance read their
// settings through.
#pragma once

#include <optional>
#include <string>

#include "cmd/hints.h"
#include "utils/base/context.h"

namespace tarrow::cmd {

// The root's persistent --key and --url: one record for the whole tree, which owns it. The
// commands that talk to an instance point at it from their options.
struct ConnectionFlags {
  std::string key{};  // -k/--key
  std::string url{};  // -u/--url
};

// The connection settings from the --key and --url flags, the environment and .env, with where
// each was found; on failure prints the command's "❌ Configuration load failed" line and gives
// nullopt.
std::optional<Settings> loadSettings(const ConnectionFlags& connection, utils::Context& ctx);

}  // namespace tarrow::cmd
