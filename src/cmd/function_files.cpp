/*
 * Picks the file a function starts from by comparing last path elements; the first match in the
 * list's order wins, so callers settle ties by how they order the files.
 */
#include "cmd/function_files.h"

#include <string_view>

namespace tarrow::cmd {

std::optional<std::string> FindEntrypoint(const std::vector<model::FileItem>& files) {
  for (const auto& f : files) {
    std::string_view path = f.Name;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last != "index.ts") continue;
    std::string entrypoint = f.Name;
    // "/source/index.ts" gives "source/index.ts".
    if (!entrypoint.empty() && entrypoint.front() == '/') entrypoint.erase(0, 1);
    return entrypoint;
  }
  return std::nullopt;
}

}  // namespace tarrow::cmd
