#include "utils/savefile.h"
#include "utils/sys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tarrow::utils {

namespace {

bool isSymlinkAt(int dirfd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

Error openError(const std::string& path, int err, int dirfd, const std::string& element) {
  if ((err == ELOOP || err == ENOTDIR) && isSymlinkAt(dirfd, element)) {
    return Error("open " + path + ": is a symbolic link, which is not followed");
  }
  return Error("open " + path + ": " + ErrnoText(err));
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

}  // namespace

Result<std::vector<std::string>> ElementsInside(std::string_view root, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return Error("file name holds a NUL byte");
  const std::string dir = CleanPath(root);
  std::string target = JoinPath(dir, "/" + std::string(name));
  std::string_view rest;
  if (dir == ".") {
    if (target == ".." || target.rfind("../", 0) == 0 || target.front() == '/') {
      return Error("path leaves the function directory");
    }
    rest = target;
  } else {
    const std::string prefix = dir == "/" ? "/" : dir + "/";
    if (target == dir) return Error("path names the function directory itself, not a file in it");
    if (target.rfind(prefix, 0) != 0) return Error("path leaves the function directory");
    rest = std::string_view(target).substr(prefix.size());
  }
  if (rest == ".") return Error("path names the function directory itself, not a file in it");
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
  auto elements = ElementsInside(root, name);
  if (!elements.ok()) return elements.error();
  const std::vector<std::string>& parts = elements.value();

  // The directory itself is the one the caller chose and may be reached through links; below
  // it, nothing is.
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Error("open " + root + ": " + ErrnoText(errno));
  std::string path = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    path = JoinPath(path, parts[i]);
    auto sub = openDirBelow(dir.get(), parts[i], path);
    if (!sub.ok()) return sub.error();
    dir.Reset(sub.value());
  }
  const std::string& last = parts.back();
  path = JoinPath(path, last);
  // O_NONBLOCK: opening a FIFO that nobody reads fails at once instead of waiting.
  Fd file(::openat(dir.get(), last.c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (file.get() < 0) return openError(path, errno, dir.get(), last);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Error("stat " + path + ": " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return Error("open " + path + ": not a regular file");
  if (Status st2 = WriteAll(file.get(), content, path); !st2.ok()) return st2;
  if (::close(file.Release()) != 0) return Error("close " + path + ": " + ErrnoText(errno));
  return {};
}

}  // namespace tarrow::utils
