// `download`: its options record, whose fields its flags are bound to, and its handler.
#pragma once

#include <string>

#include "cmd/connection.h"
#include "utils/base/context.h"

namespace tarrow::cmd {

struct DownloadOptions {
  const ConnectionFlags* connection = nullptr;
  std::string slug{};        // -s/--slug
  std::string output = ".";  // -o/--output
};
int runDownload(const DownloadOptions& opts, utils::Context& ctx);

}  // namespace tarrow::cmd
