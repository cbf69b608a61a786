// Writing files (a download's, say) below one directory without ever leaving it: names are cleaned
// as paths against the directory resolved to an absolute one, and the walk down opens every
// directory itself (openat with O_NOFOLLOW), so neither "..", an absolute name nor a symbolic link
// already below the directory leads anywhere else. Each file is written under a temporary name
// beside it and renamed into place when complete, so a failed write never damages the previous
// copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/base/result.h"
#include "utils/fs/path.h"

namespace tarrow::utils {

// root as an absolute, cleaned path: taken from the working directory when it is relative, so
// that a folder made of ".." elements is compared as the place it names, not as text.
Result<std::string> AbsoluteFolder(std::string_view root);

// The path elements below root of the path that root and name joined and cleaned give: a leading
// "/" does not make name absolute. A relative root is taken from the working directory first, so
// a root such as ".." is compared as the place it names. Fails when that path is not below root
// (it leaves it, or is root itself), or when name holds a NUL byte. rootWords is what the
// refusal calls root, as the caller's user knows it: "the function directory" gives "path leaves
// the function directory" and "path names the function directory itself, not a file in it".
Result<std::vector<std::string>> ElementsInside(std::string_view root, std::string_view name,
                                                std::string_view rootWords);

// Makes dir and every missing parent with permission bits 0755 (less the umask); an existing
// directory is fine.
Status MakeDirs(const std::string& dir);

// Makes folder (one path element) below root when missing, never through a link: a symbolic link
// of that name fails. root itself may be one.
Status MakeFolderBelow(const std::string& root, const std::string& folder);

// Writes content to the file that name leads to below root/folder (see ElementsInside; folder is
// one path element, empty for root itself), making the missing directories on the way with 0755.
// A new file gets 0644 (less the umask); an existing one is replaced and its bits kept, but only
// when it may be written. The content goes to a fresh temporary file in the same directory that
// is renamed over the target once complete: on any failure (a full disk, a file size limit) the
// old copy stays and no partial file is left, and a hard link in the directory is replaced, never
// written through. root may be reached through links; folder and everything below it are reached
// without following one, and only a regular file is ever replaced.
// A folder made on the way that ends up empty because the save failed is removed again; while
// the temporary file exists, a signal that ends the run removes it.
// rootWords names root/folder in a refusal of name, as for ElementsInside.
Status SaveFileBelow(const std::string& root, const std::string& folder, std::string_view name,
                     std::string_view content, std::string_view rootWords);

}  // namespace tarrow::utils
