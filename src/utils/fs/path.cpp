/*
 * Cleans and joins paths as text alone, without asking the file system, so a link before ".." is
 * not resolved. JoinPath leaves all tidying to CleanPath.
 */
#include "utils/fs/path.h"

#include <vector>

namespace tarrow::utils {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (seg == "..") {
      // "a/../../b" becomes "../b", since nothing is left for the second ".." to remove;
      // "/a/../../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  // Two empty arguments give an empty string, not the "." that CleanPath would return.
  if (dir.empty()) return name.empty() ? std::string() : CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

}  // namespace tarrow::utils
