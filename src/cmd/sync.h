// `sync`: its options record, whose fields its flags are bound to, and its handler.
#pragma once

#include <string>

#include "cmd/transfer_flags.h"
#include "utils/base/context.h"

namespace tarrow::cmd {

struct SyncOptions {
  TransferFlags transfer{};
  std::string sourceKey{};  // --source-key
  std::string sourceURL{};  // --source-url
};
int runSync(const SyncOptions& opts, utils::Context& ctx);

}  // namespace tarrow::cmd
