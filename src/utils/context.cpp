#include "utils/context.h"

#include <cstdlib>

namespace tarrow::utils {

std::optional<std::string> ProcessEnv(const std::string& name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the tool never changes its environment once it runs
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string Context::Env(const std::string& name) const {
  if (!env) return "";
  return env(name).value_or("");
}

std::string Context::Path(const std::string& path) const {
  if (workDir.empty() || workDir == "." || (!path.empty() && path.front() == '/')) return path;
  std::string full = workDir;
  if (full.back() != '/') full += '/';
  // An empty path names the working directory itself, as it does for the process.
  return full + path;
}

}  // namespace tarrow::utils
