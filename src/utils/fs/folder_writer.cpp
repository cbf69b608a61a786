#include "utils/fs/folder_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "utils/fs/path.h"
#include "utils/fs/savefile.h"

namespace tarrow::utils {

namespace {

// Folders kept open at most: a bundle of more folders than that still saves, only with the ones
// past it opened for each file.
constexpr size_t kMaxKeptFolders = 256;

int openFolderAt(int dirfd, const char* name) {
  return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// parts[0..n) joined with "/": a folder's key below the base.
std::string keyOf(const std::vector<std::string>& parts, size_t n) {
  std::string key;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) key += '/';
    key += parts[i];
  }
  return key;
}

}  // namespace

FolderWriter::FolderWriter(std::string root, std::string folder, std::string rootWords)
    : root_(std::move(root)), folder_(std::move(folder)), rootWords_(std::move(rootWords)) {
  auto absolute = AbsoluteFolder(root_);
  if (!absolute.ok()) return;
  top_ = folder_.empty() ? absolute.value() : JoinPath(absolute.value(), folder_);
  // The unnamed file gets its name through its /proc entry, which needs no privilege.
  if (::access("/proc/self/fd", X_OK) != 0) return;
  Fd rootFd(::open(absolute.value().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.open()) return;
  Fd base = folder_.empty() ? std::move(rootFd) : Fd(openFolderAt(rootFd.get(), folder_.c_str()));
  if (!base.open()) return;
  base_ = std::make_shared<const Fd>(std::move(base));
  unnamed_.store(true);
}

Status FolderWriter::Save(std::string_view name, std::string_view content) {
  if (unnamed_.load()) {
    auto parts = ElementsInside(top_, name, rootWords_);
    if (parts.ok() && saveUnnamed(parts.value(), content)) return {};
  }
  const std::lock_guard<std::mutex> lock(slowMu_);
  return SaveFileBelow(root_, folder_, name, content, rootWords_);
}

bool FolderWriter::saveUnnamed(const std::vector<std::string>& parts, std::string_view content) {
  const SharedFd dir = folderOf(parts);
  if (!dir) return false;
  Fd file(::openat(dir->get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (!file.open()) {
    // A file system without unnamed files says so for every folder.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) unnamed_.store(false);
    return false;
  }
  if (WriteAllErrno(file.get(), content) != 0) return false;
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.get());
  if (::linkat(AT_FDCWD, self, dir->get(), parts.back().c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  // Taken (the long way replaces it or says why not), or the folder kept is gone.
  if (errno != EEXIST) forget(parts);
  return false;
}

// The kept folder that holds parts.back(), opening those not kept yet; null when one of them is
// not a folder that is there (missing, a link, a file).
FolderWriter::SharedFd FolderWriter::folderOf(const std::vector<std::string>& parts) {
  const std::lock_guard<std::mutex> lock(foldersMu_);
  SharedFd dir = base_;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string key = keyOf(parts, i + 1);
    if (auto it = folders_.find(key); it != folders_.end()) {
      dir = it->second;
      continue;
    }
    Fd sub(openFolderAt(dir->get(), parts[i].c_str()));
    if (!sub.open()) return nullptr;
    dir = std::make_shared<const Fd>(std::move(sub));
    if (folders_.size() < kMaxKeptFolders) folders_.emplace(std::move(key), dir);
  }
  return dir;
}

// The folders on the way to parts.back() are opened afresh the next time.
void FolderWriter::forget(const std::vector<std::string>& parts) {
  const std::lock_guard<std::mutex> lock(foldersMu_);
  for (size_t i = 0; i + 1 < parts.size(); ++i) folders_.erase(keyOf(parts, i + 1));
}

}  // namespace tarrow::utils
