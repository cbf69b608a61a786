// `secrets unset`: its handler, which takes the connection and the names to delete.
#pragma once

#include <string>
#include <vector>

#include "cmd/connection.h"
#include "utils/base/context.h"

namespace tarrow::cmd {

int runSecretsUnset(const ConnectionFlags& connection, const std::vector<std::string>& names,
                    utils::Context& ctx);

}  // namespace tarrow::cmd
