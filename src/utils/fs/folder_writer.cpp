#include "utils/fs/folder_writer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "utils/fs/path.h"
#include "utils/fs/savefile.h"

namespace tarrow::utils {

namespace {

// Folders kept open at most: a bundle of more folders than that still saves, only with the ones
// past it opened for each file.
constexpr size_t kMaxKeptFolders = 256;

// Folders kept open for this process: a quarter of its descriptors at most, so that a low limit
// leaves the rest to the saves that go the long way, which open every folder on theirs.
size_t keptFolderRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMaxKeptFolders;
  }
  return std::min<size_t>(kMaxKeptFolders, limit.rlim_cur / 4);
}

bool outOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

int openFolderAt(int dirfd, const char* name) {
  return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether name in parent is still the folder kept: not moved away, with no link or other folder
// put in its place since it was opened.
bool stillThere(int parent, const std::string& name, dev_t dev, ino_t ino) {
  struct stat st {};
  return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         st.st_dev == dev && st.st_ino == ino;
}

// key with the next element of a path below the base added: a folder's key is its path from it.
void addElement(std::string& key, const std::string& element) {
  if (!key.empty()) key += '/';
  key += element;
}

// parts joined with "/".
std::string joined(const std::vector<std::string>& parts) {
  std::string key;
  for (const std::string& part : parts) addElement(key, part);
  return key;
}

}  // namespace

FolderWriter::FolderWriter(std::string root, std::string folder, std::string rootWords)
    : root_(std::move(root)),
      folder_(std::move(folder)),
      rootWords_(std::move(rootWords)),
      maxKept_(keptFolderRoom()) {
  auto absolute = AbsoluteFolder(root_);
  if (!absolute.ok()) return;
  top_ = folder_.empty() ? absolute.value() : JoinPath(absolute.value(), folder_);
  // The unnamed file gets its name through its /proc entry, which needs no privilege.
  if (::access("/proc/self/fd", X_OK) != 0) return;
  auto rootFd = std::make_shared<const Fd>(
      ::open(absolute.value().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd->open()) return;
  // folder is kept with root beside it, so that it can be checked to be still in its place.
  std::optional<Kept> base =
      folder_.empty() ? Kept{rootFd} : keep(Fd(openFolderAt(rootFd->get(), folder_.c_str())));
  if (!base || !base->fd->open()) return;
  base_ = std::move(*base);
  if (!folder_.empty()) rootFd_ = std::move(rootFd);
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

bool FolderWriter::AnyMeet(const std::vector<std::string_view>& names) const {
  if (top_.empty()) return true;
  // Each name's path below top, its elements joined again; the folders on its way are prefixes of
  // it, ending before a "/", so they are compared as views into it.
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (std::string_view name : names) {
    auto parts = ElementsInside(top_, name, rootWords_);
    if (parts.ok()) paths.push_back(joined(parts.value()));
  }
  std::unordered_set<std::string_view> files, folders;
  for (const std::string& path : paths) {
    if (!files.insert(path).second) return true;
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      folders.insert(std::string_view(path).substr(0, slash));
    }
  }
  for (std::string_view file : files) {
    if (folders.count(file) != 0) return true;
  }
  return false;
}

bool FolderWriter::saveUnnamed(const std::vector<std::string>& parts, std::string_view content) {
  const SharedFd dir = folderOf(parts);
  if (!dir) return false;
  Fd file(::openat(dir->get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (!file.open()) {
    // A file system without unnamed files says so for every folder.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) unnamed_.store(false);
    if (outOfDescriptors(errno)) giveUpKeeping();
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
//
// Each kept folder on the way is first checked to be still in its place, as a walk down from the
// base would find it: one moved away or replaced is opened afresh, and a link put in its place
// sends the file the long way, which refuses it.
FolderWriter::SharedFd FolderWriter::folderOf(const std::vector<std::string>& parts) {
  const std::lock_guard<std::mutex> lock(foldersMu_);
  if (rootFd_ && !stillThere(rootFd_->get(), folder_, base_.dev, base_.ino)) return nullptr;
  SharedFd dir = base_.fd;
  std::string key;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    addElement(key, parts[i]);
    if (auto it = folders_.find(key); it != folders_.end()) {
      if (stillThere(dir->get(), parts[i], it->second.dev, it->second.ino)) {
        dir = it->second.fd;
        continue;
      }
      folders_.erase(it);
    }
    Fd sub(openFolderAt(dir->get(), parts[i].c_str()));
    if (!sub.open()) {
      if (outOfDescriptors(errno)) giveUpKeepingLocked();
      return nullptr;
    }
    auto kept = keep(std::move(sub));
    if (!kept) return nullptr;
    dir = kept->fd;
    if (folders_.size() < maxKept_) folders_.emplace(key, std::move(*kept));
  }
  return dir;
}

// An open folder with what tells it from any other.
std::optional<FolderWriter::Kept> FolderWriter::keep(Fd folder) {
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return std::nullopt;
  return Kept{std::make_shared<const Fd>(std::move(folder)), st.st_dev, st.st_ino};
}

// Out of descriptors: the kept folders are let go and every save from now on goes the long way,
// as it would with none kept.
void FolderWriter::giveUpKeeping() {
  const std::lock_guard<std::mutex> lock(foldersMu_);
  giveUpKeepingLocked();
}

void FolderWriter::giveUpKeepingLocked() {
  unnamed_.store(false);
  folders_.clear();
}

// The folders on the way to parts.back() are opened afresh the next time.
void FolderWriter::forget(const std::vector<std::string>& parts) {
  const std::lock_guard<std::mutex> lock(foldersMu_);
  std::string key;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    addElement(key, parts[i]);
    folders_.erase(key);
  }
}

}  // namespace tarrow::utils
