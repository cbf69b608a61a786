#include "utils/base/context.h"

namespace tarrow::utils {

std::string Context::Path(const std::string& path) const {
  if (workDir.empty() || workDir == "." || (!path.empty() && path.front() == '/')) return path;
  std::string full = workDir;
  if (full.back() != '/') full += '/';
  // An empty path names the working directory itself, as it does for the process.
  return full + path;
}

}  // namespace tarrow::utils
