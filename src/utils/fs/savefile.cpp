#include "utils/fs/savefile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "utils/base/cleanup.h"
#include "utils/base/sys.h"

namespace tarrow::utils {

namespace {

bool isSymlinkAt(int dirfd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

Error symlinkError(const std::string& path) {
  return Error("open " + path + ": is a symbolic link, which is not followed");
}

Error openError(const std::string& path, int err, int dirfd, const std::string& element) {
  if ((err == ELOOP || err == ENOTDIR) && isSymlinkAt(dirfd, element)) return symlinkError(path);
  return Error("open " + path + ": " + ErrnoText(err));
}

// Opens (making it when missing) the directory element below dirfd, never through a link.
// made tells whether this call made it.
Result<int> openDirBelow(int dirfd, const std::string& element, const std::string& path,
                         bool& made) {
  made = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd =
        ::openat(dirfd, element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOENT || attempt > 0) return openError(path, errno, dirfd, element);
    if (::mkdirat(dirfd, element.c_str(), 0755) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return Error("mkdir " + path + ": " + ErrnoText(errno));
    }
  }
  return Error("open " + path + ": " + ErrnoText(ENOENT));
}

// The folders opened on the way down from the root, each with its parent's descriptor kept open,
// so that those this save made can be removed again when it fails: a failed save leaves no empty
// folders behind.
class FolderWalk {
 public:
  explicit FolderWalk(int rootfd) { fds_.emplace_back(rootfd); }
  ~FolderWalk() {
    if (kept_) return;
    for (size_t k = made_.size(); k-- > 0;) {
      if (!made_[k]) continue;
      // Only an empty folder goes; one that something else filled meanwhile stays.
      if (::unlinkat(fds_[k].get(), names_[k].c_str(), AT_REMOVEDIR) != 0) break;
    }
  }
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  int fd() const { return fds_.back().get(); }
  Status Down(const std::string& element, const std::string& path) {
    bool made = false;
    auto sub = openDirBelow(fd(), element, path, made);
    if (!sub.ok()) return sub.error();
    names_.push_back(element);
    made_.push_back(made);
    fds_.emplace_back(sub.value());
    return {};
  }
  // The save succeeded: the folders stay.
  void Keep() { kept_ = true; }

 private:
  std::vector<Fd> fds_;
  std::vector<std::string> names_;  // names_[k] lies in fds_[k]
  std::vector<bool> made_;
  bool kept_ = false;
};

// A file being written under a name of its own in the target's folder; removed unless it was
// renamed into place, so a failed write leaves neither a partial file nor a stray name.
//
// While it exists it is also recorded for the signal handlers (by its path through dirPath), so
// that a signal in the middle of a large write removes it as it removes the extraction's script.
class TempFile {
 public:
  TempFile(int dirfd, std::string dirPath) : dirfd_(dirfd), dirPath_(std::move(dirPath)) {}
  ~TempFile() {
    fd_.Close();
    if (!name_.empty()) ::unlinkat(dirfd_, name_.c_str(), 0);
    ReleaseFiles(guard_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // A fresh name (O_EXCL): a file of the same name, whoever planted it, is never opened. Errors
  // name the target, path: "open <path>: ...".
  Status Create(mode_t mode, const std::string& path) {
    for (int attempt = 0; attempt < 64; ++attempt) {
      unsigned long long r = 0;
      if (::getrandom(&r, sizeof r, 0) != sizeof r) r ^= static_cast<unsigned long long>(attempt);
      char name[40];
      std::snprintf(name, sizeof name, ".tarrow-%016llx.tmp", r);
      const int fd =
          ::openat(dirfd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0) {
        name_ = name;
        fd_.Reset(fd);
        guard_ = GuardFiles(JoinPath(dirPath_, name_), "");
        return {};
      }
      if (errno != EEXIST) return SysError("open", path, errno);
    }
    return SysError("open", path, EEXIST);
  }
  int fd() const { return fd_.get(); }
  // "close <path>: ..."
  Status Close(const std::string& path) {
    if (::close(fd_.Release()) != 0) return SysError("close", path, errno);
    return {};
  }
  // Renames the file to target in its folder; "rename <path>: ...".
  Status RenameTo(const std::string& target, const std::string& path) {
    if (::renameat(dirfd_, name_.c_str(), dirfd_, target.c_str()) != 0) {
      return SysError("rename", path, errno);
    }
    name_.clear();
    ReleaseFiles(guard_);
    guard_ = -1;
    return {};
  }

 private:
  int dirfd_;
  std::string dirPath_;
  CleanupSlot guard_ = -1;
  Fd fd_;
  std::string name_;
};

// Writes content to element of dirfd through a temporary file renamed over it when complete. An
// existing file must be a regular one we may write; the new copy keeps its permission bits.
Status replaceFile(int dirfd, const std::string& dirPath, const std::string& element,
                   const std::string& path, std::string_view content) {
  mode_t mode = 0644;  // less the umask, as for any new file
  bool keepMode = false;
  struct stat cur {};
  if (::fstatat(dirfd, element.c_str(), &cur, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(cur.st_mode)) return symlinkError(path);
    if (S_ISDIR(cur.st_mode)) return Error("open " + path + ": " + ErrnoText(EISDIR));
    if (!S_ISREG(cur.st_mode)) return Error("open " + path + ": not a regular file");
    // A file the user made read-only (or immutable) stays as it is: the rename alone would not
    // ask.
    Fd probe(::openat(dirfd, element.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (probe.get() < 0) return openError(path, errno, dirfd, element);
    mode = cur.st_mode & 0777;
    keepMode = true;
  } else if (errno != ENOENT) {
    return Error("stat " + path + ": " + ErrnoText(errno));
  }

  TempFile tmp(dirfd, dirPath);
  if (Status st = tmp.Create(keepMode ? 0600 : mode, path); !st.ok()) return st;
  if (keepMode) {
    if (::fchmod(tmp.fd(), mode) != 0) return Error("chmod " + path + ": " + ErrnoText(errno));
    // Only root can give the file back to another owner; anyone else keeps it as theirs.
    if (cur.st_uid != ::geteuid() || cur.st_gid != ::getegid()) {
      [[maybe_unused]] const int rc = ::fchown(tmp.fd(), cur.st_uid, cur.st_gid);
    }
  }
  if (Status st = WriteAll(tmp.fd(), content, path); !st.ok()) return st;
  if (Status st = tmp.Close(path); !st.ok()) return st;
  return tmp.RenameTo(element, path);
}

// ElementsInside for a folder already resolved.
Result<std::vector<std::string>> elementsBelow(const std::string& dir, std::string_view name,
                                               std::string_view rootWords) {
  if (name.find('\0') != std::string_view::npos) return Error("file name holds a NUL byte");
  // Both are absolute and clean, so what follows the prefix holds no "." or ".." element.
  const std::string target = JoinPath(dir, "/" + std::string(name));
  if (target == dir) {
    return Error("path names " + std::string(rootWords) + " itself, not a file in it");
  }
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  if (target.rfind(prefix, 0) != 0) return Error("path leaves " + std::string(rootWords));
  const std::string_view rest = std::string_view(target).substr(prefix.size());
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    parts.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

Result<std::string> AbsoluteFolder(std::string_view root) {
  if (!root.empty() && root.front() == '/') return CleanPath(root);
  std::string cwd(PATH_MAX, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return Error("getcwd: " + ErrnoText(errno));
  cwd.resize(std::strlen(cwd.c_str()));
  return JoinPath(cwd, root);
}

Result<std::vector<std::string>> ElementsInside(std::string_view root, std::string_view name,
                                                std::string_view rootWords) {
  auto dir = AbsoluteFolder(root);
  if (!dir.ok()) return dir.error();
  return elementsBelow(dir.value(), name, rootWords);
}

Status MakeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error("mkdir " + dir + ": " + ErrnoText(ENOTDIR));
  }
  std::string parent = dir;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (Status st2 = MakeDirs(parent.substr(0, slash)); !st2.ok()) return st2;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    const int err = errno;
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Error("mkdir " + dir + ": " + ErrnoText(err));
  }
  return {};
}

Status MakeFolderBelow(const std::string& root, const std::string& folder) {
  auto resolved = AbsoluteFolder(root);
  if (!resolved.ok()) return resolved.error();
  Fd dir(::open(resolved.value().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Error("open " + root + ": " + ErrnoText(errno));
  bool made = false;
  auto sub = openDirBelow(dir.get(), folder, JoinPath(root, folder), made);
  if (!sub.ok()) return sub.error();
  ::close(sub.value());
  return {};
}

Status SaveFileBelow(const std::string& root, const std::string& folder, std::string_view name,
                     std::string_view content, std::string_view rootWords) {
  auto resolved = AbsoluteFolder(root);
  if (!resolved.ok()) return resolved.error();
  const std::string top = folder.empty() ? resolved.value() : JoinPath(resolved.value(), folder);
  auto elements = elementsBelow(top, name, rootWords);
  if (!elements.ok()) return elements.error();
  const std::vector<std::string>& parts = elements.value();

  // The root is the folder the caller chose and may be reached through links; below it, nothing
  // is.
  const int rootfd = ::open(resolved.value().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootfd < 0) return Error("open " + root + ": " + ErrnoText(errno));
  FolderWalk walk(rootfd);
  std::string path = root;
  std::string absolute = resolved.value();
  if (!folder.empty()) {
    path = JoinPath(path, folder);
    absolute = JoinPath(absolute, folder);
    if (Status st = walk.Down(folder, path); !st.ok()) return st;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    path = JoinPath(path, parts[i]);
    absolute = JoinPath(absolute, parts[i]);
    if (Status st = walk.Down(parts[i], path); !st.ok()) return st;
  }
  Status st = replaceFile(walk.fd(), absolute, parts.back(), JoinPath(path, parts.back()), content);
  if (st.ok()) walk.Keep();
  return st;
}

}  // namespace tarrow::utils
