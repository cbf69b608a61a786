// `secrets list`: its handler, which takes the connection alone (the command has no flags of
// its own).
#pragma once

#include "cmd/connection.h"
#include "utils/base/context.h"

namespace tarrow::cmd {

int runSecretsList(const ConnectionFlags& connection, utils::Context& ctx);

}  // namespace tarrow::cmd
