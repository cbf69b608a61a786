// `secrets set`: its options record, whose fields its flags are bound to, and its handler.
#pragma once

#include <string>
#include <vector>

#include "cmd/connection.h"
#include "utils/base/context.h"

namespace tarrow::cmd {

struct SecretsSetOptions {
  const ConnectionFlags* connection = nullptr;
  std::string envFile{};  // --env-file; "-": standard input
};
int runSecretsSet(const SecretsSetOptions& opts, const std::vector<std::string>& pairs,
                  utils::Context& ctx);

}  // namespace tarrow::cmd
