// Writing downloaded files below one directory without ever leaving it: names are cleaned as
// paths, and the walk down opens every directory itself (openat with O_NOFOLLOW), so neither "..",
// an absolute name nor a symbolic link already below the directory leads anywhere else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/path.h"
#include "utils/result.h"

namespace tarrow::utils {

// The path elements below root of the path that root and name joined and cleaned give: a leading
// "/" does not make name absolute. Fails when that path is not below root (it leaves it, or is
// root itself), or when name holds a NUL byte.
Result<std::vector<std::string>> ElementsInside(std::string_view root, std::string_view name);

// Makes dir and every missing parent with permission bits 0755 (less the umask); an existing
// directory is fine.
Status MakeDirs(const std::string& dir);

// Writes content to the file that name leads to below root (see ElementsInside), making the
// missing directories on the way with 0755. A new file gets 0644 (less the umask); an existing
// one is truncated and keeps its bits. Symbolic links below root are never followed, and only a
// regular file is ever written.
Status SaveFileInside(const std::string& root, std::string_view name, std::string_view content);

}  // namespace tarrow::utils
