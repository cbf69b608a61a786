#include "utils/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "utils/json.h"
#include "utils/sys.h"
#include "utils/warnlog.h"

namespace tarrow::utils {

// ---- Response printing ----

void PrintResponse(int status, std::string_view body, std::ostream& out) {
  out << "Response status code: " << status << "\n";
  const auto parsed = ParseJSON(body);
  if (!parsed) {
    out << "Response content: " << body << "\n";
    return;
  }
  out << "Response content:\n" << IndentJSON(*parsed) << "\n";
}

// ---- Function directory loader ----

namespace {

Error sysError(std::string_view op, std::string_view path, int err) {
  std::string s(op);
  s.append(" ").append(path).append(": ").append(ErrnoText(err));
  return Error(std::move(s));
}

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

// The whole content of the file at path, followed if it is a link. Opened without blocking and
// loaded only when it turns out to be a regular file: a FIFO, socket or device with a source
// file's name must not stall the tool waiting for a writer.
Result<std::string> readRegularFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return sysError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sysError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return sysError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Error("read " + path + ": not a regular file");

  std::string content;
  try {
    // Sized once from fstat; a file that turns out longer (it grew meanwhile) is appended to.
    content.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    char more[16384];
    for (;;) {
      const bool full = got == content.size();
      char* into = full ? more : content.data() + got;
      const ssize_t n = ::read(fd.get(), into, full ? sizeof more : content.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return sysError("read", path, errno);
      }
      if (n == 0) break;
      if (full) content.append(more, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
    }
    content.resize(got);
  } catch (const std::bad_alloc&) {
    return sysError("read", path, ENOMEM);
  } catch (const std::length_error&) {
    return sysError("read", path, EFBIG);
  }
  return content;
}

class Walker {
 public:
  explicit Walker(std::ostream& warn) : warn_(warn) {}

  // Pre-order, names in ascending byte order. `open` is the name to open the directory by,
  // `path` its clean walk path and `rel` its name relative to the top (empty for the top).
  // Links below the top are never entered (O_NOFOLLOW).
  std::optional<Error> Walk(const std::string& open, const std::string& path,
                            const std::string& rel, bool top) {
    std::vector<std::string> names;
    {
      Fd fd(::open(open.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW)));
      if (fd.get() < 0) return sysError("open", open, errno);
      DIR* d = ::fdopendir(fd.get());
      if (d == nullptr) return sysError("open", open, errno);
      fd.Release();
      for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
          const int err = errno;
          ::closedir(d);
          if (err != 0) return sysError("readdirent", open, err);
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
      if (::lstat(child.c_str(), &st) != 0) return sysError("lstat", child, errno);
      if (S_ISDIR(st.st_mode)) {
        if (auto err = Walk(child, child, childRel, false)) return err;
        continue;
      }
      if (!deployable(name)) continue;
      Result<std::string> content = readRegularFile(child);
      if (!content.ok()) {
        LogWarning(warn_, "Warning: failed to read file " + child + ": " + content.error().text());
        continue;
      }
      // childRel is the walk path relative to the cleaned top: plain names joined by "/", so it
      // is clean by construction and forming it cannot fail.
      files_.push_back({childRel, std::move(content).value()});
    }
    return std::nullopt;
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
    return sysError("stat", dir, errno).Wrap("directory does not exist or is not accessible");
  }
  if (!S_ISDIR(st.st_mode)) return Error(dir + " is not a directory");

  // The directory named by the caller is entered even when it is a link to a directory: it was
  // asked for by name. Links met below it are never followed into.
  Walker walker(warn);
  if (auto err = walker.Walk(dir, CleanPath(dir), "", true)) {
    return err->Wrap("failed to traverse directory");
  }
  std::vector<model::FileItem> files = walker.Take();
  if (files.empty())
    return Error("no deployable files (.ts, .js, .json) found in directory " + dir);
  return files;
}

}  // namespace tarrow::utils
