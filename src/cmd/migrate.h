// `migrate`: its options record, whose fields its flags are bound to, and its handler.
#pragma once

#include <string>

#include "cmd/transfer_flags.h"
#include "utils/base/context.h"

namespace tarrow::cmd {

struct MigrateOptions {
  TransferFlags transfer{};
  std::string sourceRef{};    // --source-ref, the cloud project
  std::string sourceToken{};  // --source-token, a personal access token
  // The cloud management API's base address, without a trailing "/": the tree's, which main()
  // gives as the built-in one; nothing a user sets on the command line or in the environment
  // changes it.
  std::string managementBase{};
};
int runMigrate(const MigrateOptions& opts, utils::Context& ctx);

}  // namespace tarrow::cmd
