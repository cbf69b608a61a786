// Saving many files below one folder (a download's hundreds) at the cost of a few system calls
// each: the folders on the way are opened once for the whole run and kept, and each file is
// written as an unnamed file in its folder that is given its name only once complete.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/base/result.h"
#include "utils/base/sys.h"

namespace tarrow::utils {

class FolderWriter {
 public:
  // For the files below root/folder (folder one path element, empty for root itself), as
  // SaveFileBelow writes them; the folder should exist already (MakeFolderBelow). Opens root and
  // folder, the latter never through a link; when that fails, or the file system has no unnamed
  // files, every save takes SaveFileBelow's own way.
  FolderWriter(std::string root, std::string folder, std::string rootWords);
  FolderWriter(const FolderWriter&) = delete;
  FolderWriter& operator=(const FolderWriter&) = delete;

  // What SaveFileBelow(root, folder, name, content, rootWords) does, with the same files on disk
  // and the same errors. Safe to call from several threads at once.
  //
  // A new file in a folder that is there already is written unnamed (O_TMPFILE) in that folder,
  // found by the descriptor kept for it, and linked to its name when complete: no partial file
  // and no temporary name is ever seen, whatever stops the write. Everything else (a name that
  // is taken, a folder to make, a link in the way, any failure at all on the way) goes to
  // SaveFileBelow, one save at a time, which then makes the folders, replaces the file or names
  // the failure exactly as it would alone.
  //
  // A kept folder is the one that was there when it was first reached, wherever it is moved
  // later; a link put in its place is never followed: a folder that is gone sends its files the
  // long way, which refuses the link.
  Status Save(std::string_view name, std::string_view content);

 private:
  using SharedFd = std::shared_ptr<const Fd>;

  bool saveUnnamed(const std::vector<std::string>& parts, std::string_view content);
  SharedFd folderOf(const std::vector<std::string>& parts);
  void forget(const std::vector<std::string>& parts);

  const std::string root_, folder_, rootWords_;
  std::string top_;  // root/folder, absolute and clean; empty when unknown
  std::atomic<bool> unnamed_{false};
  std::mutex foldersMu_;
  SharedFd base_;                            // root/folder
  std::map<std::string, SharedFd> folders_;  // below it, by their path from it
  std::mutex slowMu_;                        // SaveFileBelow, one at a time
};

}  // namespace tarrow::utils
