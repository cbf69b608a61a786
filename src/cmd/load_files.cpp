#include "cmd/load_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <utility>

#include "utils/base/sys.h"
#include "utils/fs/file.h"
#include "utils/fs/path.h"
#include "utils/term/warnlog.h"

namespace tarrow::cmd {

namespace {

// The most read of a file whose size is not known before it is read (one of /proc or /sys):
// those hold a few lines, and some (a process's page map) would read for ever.
constexpr size_t kUnsizedFileBytes = size_t{16} << 20;

// Only these are sent; the comparison is byte for byte, so index.TS or main.tsx stay home.
bool deployable(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot);
  return ext == ".ts" || ext == ".js" || ext == ".json";
}

// path joined with one more element; path is already clean, name is one plain element.
std::string join(const std::string& path, const std::string& name) {
  if (path == ".") return name;
  if (path == "/") return "/" + name;
  return path + "/" + name;
}

class Walker {
 public:
  explicit Walker(std::ostream& warn) : warn_(warn) {}

  // Pre-order, names in ascending byte order. `open` is the name to open the directory by,
  // `path` its clean walk path and `rel` its name relative to the top (empty for the top).
  // Links below the top are never entered (O_NOFOLLOW).
  Status Walk(const std::string& open, const std::string& path, const std::string& rel, bool top) {
    std::vector<std::string> names;
    {
      utils::Fd fd(
          ::open(open.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW)));
      if (fd.get() < 0) return utils::SysError("open", open, errno);
      DIR* d = ::fdopendir(fd.get());
      if (d == nullptr) return utils::SysError("open", open, errno);
      fd.Release();
      for (;;) {
        errno = 0;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's readdir is safe on a stream of its own
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
          const int err = errno;
          ::closedir(d);
          if (err != 0) return utils::SysError("readdirent", open, err);
          break;
        }
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
      }
    }
    std::sort(names.begin(), names.end());  // byte order: char_traits compares as unsigned

    for (const std::string& name : names) {
      const std::string child = join(path, name);
      const std::string childRel = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      if (::lstat(child.c_str(), &st) != 0) return utils::SysError("lstat", child, errno);
      if (S_ISDIR(st.st_mode)) {
        if (Status walked = Walk(child, child, childRel, false); !walked.ok()) return walked;
        continue;
      }
      if (!deployable(name)) continue;
      // Only looked at here: the bytes are read from the file as the deploy sends them, so that
      // a function of any size costs no more memory than a small one.
      Result<utils::FileIdentity> seen = utils::IdentifyReadableFile(child);
      if (!seen.ok()) {
        utils::LogWarning(warn_,
                          "Warning: failed to read file " + child + ": " + seen.error().text());
        continue;
      }
      // childRel is the walk path relative to the cleaned top: plain names joined by "/", so it
      // is clean by construction and forming it cannot fail.
      const utils::FileIdentity& id = seen.value();
      if (!id.sized) {
        // A file of /proc or /sys (through a link) has no size to promise: it is read now.
        Result<std::string> content =
            utils::ReadRegularFile(child, {.maxBytes = kUnsizedFileBytes});
        if (!content.ok()) {
          utils::LogWarning(
              warn_, "Warning: failed to read file " + child + ": " + content.error().text());
          continue;
        }
        files_.push_back({childRel, std::move(content).value()});
        continue;
      }
      files_.push_back({childRel, "",
                        model::DiskSpan{.path = child,
                                        .offset = 0,
                                        .size = id.size,
                                        .device = id.device,
                                        .inode = id.inode,
                                        .whole = true}});
    }
    return {};
  }

  std::vector<model::FileItem> Take() { return std::move(files_); }

 private:
  std::ostream& warn_;
  std::vector<model::FileItem> files_;
};

}  // namespace

Result<std::vector<model::FileItem>> LoadFiles(const std::string& dir, std::ostream& warn) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return utils::SysError("stat", dir, errno)
        .Wrap("directory does not exist or is not accessible");
  }
  if (!S_ISDIR(st.st_mode)) return Error(dir + " is not a directory");

  // The directory named by the caller is entered even when it is a link to a directory: it was
  // asked for by name. Links met below it are never followed into.
  Walker walker(warn);
  if (Status walked = walker.Walk(dir, utils::CleanPath(dir), "", true); !walked.ok()) {
    return walked.error().Wrap("failed to traverse directory");
  }
  std::vector<model::FileItem> files = walker.Take();
  if (files.empty())
    return Error("no deployable files (.ts, .js, .json) found in directory " + dir);
  return files;
}

}  // namespace tarrow::cmd
