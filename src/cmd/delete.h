// `delete`: its options record, whose fields its flags are bound to, and its handler.
#pragma once

#include <string>

#include "cmd/connection.h"
#include "utils/base/context.h"

namespace tarrow::cmd {

struct DeleteOptions {
  const ConnectionFlags* connection = nullptr;
  std::string slug{};  // -s/--slug
};
int runDelete(const DeleteOptions& opts, utils::Context& ctx);

}  // namespace tarrow::cmd
