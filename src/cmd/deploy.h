// `deploy`: its options record, whose fields its flags are bound to, and its handler.
#pragma once

#include <string>

#include "cmd/connection.h"
#include "utils/base/context.h"

namespace tarrow::cmd {

struct DeployOptions {
  const ConnectionFlags* connection = nullptr;
  std::string dir{};         // -d/--dir; empty: korvanta/functions/<function-name>
  std::string name{};        // -n/--name, the display name; empty: the function's name
  bool noVerifyJWT = false;  // --no-verify-jwt
};
// name: the function's, its slug on the instance (the command's one argument).
int runDeploy(const DeployOptions& opts, const std::string& name, utils::Context& ctx);

}  // namespace tarrow::cmd
