#include "utils/savefile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "utils/sys.h"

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

// The folder as an absolute, cleaned path: relative to the working directory when it is relative,
// so that a folder made of ".." elements is compared as the place it names, not as text.
Result<std::string> resolveDir(std::string_view root) {
  if (!root.empty() && root.front() == '/') return CleanPath(root);
  std::string cwd(PATH_MAX, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return Error("getcwd: " + ErrnoText(errno));
  cwd.resize(std::strlen(cwd.c_str()));
  return JoinPath(cwd, root);
}

// Opens (making it when missing) the directory element below dirfd, never through a link.
Result<int> openDirBelow(int dirfd, const std::string& element, const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd =
        ::openat(dirfd, element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOENT || attempt > 0) return openError(path, errno, dirfd, element);
    if (::mkdirat(dirfd, element.c_str(), 0755) != 0 && errno != EEXIST) {
      return Error("mkdir " + path + ": " + ErrnoText(errno));
    }
  }
  return Error("open " + path + ": " + ErrnoText(ENOENT));
}

// A file being written under a name of its own in the target's folder; removed unless it was
// renamed into place, so a failed write leaves neither a partial file nor a stray name.
class TempFile {
 public:
  TempFile(int dirfd) : dirfd_(dirfd) {}
  ~TempFile() {
    fd_.Close();
    if (!name_.empty()) ::unlinkat(dirfd_, name_.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // A fresh name (O_EXCL): a file of the same name, whoever planted it, is never opened.
  int Create(mode_t mode) {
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
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
  int fd() const { return fd_.get(); }
  int Close() { return ::close(fd_.Release()) == 0 ? 0 : errno; }
  int RenameTo(const std::string& target) {
    if (::renameat(dirfd_, name_.c_str(), dirfd_, target.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

 private:
  int dirfd_;
  Fd fd_;
  std::string name_;
};

// Writes content to element of dirfd through a temporary file renamed over it when complete. An
// existing file must be a regular one we may write; the new copy keeps its permission bits.
Status replaceFile(int dirfd, const std::string& element, const std::string& path,
                   std::string_view content) {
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

  TempFile tmp(dirfd);
  if (int err = tmp.Create(keepMode ? 0600 : mode); err != 0) {
    return Error("open " + path + ": " + ErrnoText(err));
  }
  if (keepMode) {
    if (::fchmod(tmp.fd(), mode) != 0) return Error("chmod " + path + ": " + ErrnoText(errno));
    // Only root can give the file back to another owner; anyone else keeps it as theirs.
    if (cur.st_uid != ::geteuid() || cur.st_gid != ::getegid()) {
      [[maybe_unused]] const int rc = ::fchown(tmp.fd(), cur.st_uid, cur.st_gid);
    }
  }
  if (Status st = WriteAll(tmp.fd(), content, path); !st.ok()) return st;
  if (int err = tmp.Close(); err != 0) return Error("close " + path + ": " + ErrnoText(err));
  if (int err = tmp.RenameTo(element); err != 0) {
    return Error("rename " + path + ": " + ErrnoText(err));
  }
  return {};
}

// ElementsInside for a folder already resolved.
Result<std::vector<std::string>> elementsBelow(const std::string& dir, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return Error("file name holds a NUL byte");
  // Both are absolute and clean, so what follows the prefix holds no "." or ".." element.
  const std::string target = JoinPath(dir, "/" + std::string(name));
  if (target == dir) return Error("path names the function directory itself, not a file in it");
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  if (target.rfind(prefix, 0) != 0) return Error("path leaves the function directory");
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

Result<std::vector<std::string>> ElementsInside(std::string_view root, std::string_view name) {
  auto dir = resolveDir(root);
  if (!dir.ok()) return dir.error();
  return elementsBelow(dir.value(), name);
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

Status SaveFileInside(const std::string& root, std::string_view name, std::string_view content) {
  auto resolved = resolveDir(root);
  if (!resolved.ok()) return resolved.error();
  auto elements = elementsBelow(resolved.value(), name);
  if (!elements.ok()) return elements.error();
  const std::vector<std::string>& parts = elements.value();

  // The directory itself is the one the caller chose and may be reached through links; below
  // it, nothing is.
  Fd dir(::open(resolved.value().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Error("open " + root + ": " + ErrnoText(errno));
  std::string path = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    path = JoinPath(path, parts[i]);
    auto sub = openDirBelow(dir.get(), parts[i], path);
    if (!sub.ok()) return sub.error();
    dir.Reset(sub.value());
  }
  return replaceFile(dir.get(), parts.back(), JoinPath(path, parts.back()), content);
}

}  // namespace tarrow::utils
