// The flags that sync and migrate share, and what a transfer refuses of them before it starts.
#pragma once

#include <ostream>
#include <string>

#include "cli/command.h"

namespace tarrow::cmd {

// The flags sync and migrate share, declared and bound by AddTransferFlags.
struct TransferFlags {
  std::string slug{};       // -s/--slug, when all is false
  bool all = false;         // --all
  std::string name{};       // -n/--name, a display name for a single function only
  std::string targetURL{};  // --target-url
  std::string targetKey{};  // --target-key
};

// Declares the flags both commands take on cmd, bound to flags: -s/--slug, --all (allUsage its
// usage, which names the command), -n/--name, --target-key and --target-url, the last two
// required, and exactly one of --slug and --all.
void AddTransferFlags(cli::Command& cmd, TransferFlags& flags, std::string allUsage);

// What a transfer refuses before its banner, each with its own "❌" line on out: a slug (-s) that
// names no function in a path, and an instance URL holding "?" or "#": sync's --source-url
// (sourceURL; null for migrate, whose source has none), then --target-url. True when the run may
// start.
bool CheckTransferFlags(const TransferFlags& flags, const std::string* sourceURL,
                        std::ostream& out);

}  // namespace tarrow::cmd
