#include "bundle/temp_script.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <random>
#include <utility>

#include "utils/base/cleanup.h"

namespace tarrow::bundle {

namespace {

uint32_t seed() {
  try {
    return std::random_device()();
  } catch (const std::exception&) {
    return static_cast<uint32_t>(::getpid()) ^ static_cast<uint32_t>(std::time(nullptr));
  }
}

std::string tempBase(const utils::Environment& env) {
  std::string dir = env.GetNonEmpty("TMPDIR").value_or("/tmp");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir != "/") dir += '/';
  return dir;
}

// 64-bit FNV-1a, in hex: names the script by its contents, so that runs of different builds
// never share one file.
std::string contentName(std::string_view content) {
  uint64_t h = 14695981039346656037ULL;
  for (const char c : content) {
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "parse-eszip-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(h >> shift) & 0xf];
  return name + ".ts";
}

bool sameContents(int dir, const std::string& name, std::string_view content) {
  utils::Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.open() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || static_cast<size_t>(st.st_size) != content.size()) {
    return false;
  }
  std::string have(content.size(), '\0');
  size_t got = 0;
  while (got < have.size()) {
    const ssize_t n = ::read(fd.get(), have.data() + got, have.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return have == content;
}

// Written whole under a name of its own, then renamed over the final one, so that a run starting
// Deno meanwhile reads either the old file or the new one, never a part.
bool placeScript(int dir, const std::string& name, std::string_view content) {
  if (sameContents(dir, name, content)) return true;
  std::mt19937 random(seed());
  const std::string part = ".part-" + std::to_string(random());
  utils::Fd fd(
      ::openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.open()) return false;
  const bool ok = utils::WriteAll(fd.get(), content, part).ok() && ::close(fd.Release()) == 0 &&
                  ::renameat(dir, part.c_str(), dir, name.c_str()) == 0;
  if (!ok) ::unlinkat(dir, part.c_str(), 0);
  return ok;
}

int lockShared(int fd) {
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
  }
  return rc;
}

}  // namespace

TempScript::~TempScript() {
  if (shared_.open()) {
    // The last run out removes the shared script; the others leave it to that one.
    utils::ReleaseFiles(guard_);
    if (::flock(shared_.get(), LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path_.c_str());
      ::rmdir(folder_.c_str());
    }
    shared_.Close();
    return;
  }
  fd_.Close();
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  utils::ReleaseFiles(guard_);
}

bool TempScript::UseShared(const utils::Environment& env, std::string_view content) {
  const std::string folder = tempBase(env) + "parse-eszip-uid" + std::to_string(::geteuid());
  const std::string name = contentName(content);
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    utils::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // Only a folder of ours that nobody else may enter: anyone else's, or one open to others, is
    // never used (nor changed).
    if (!dir.open() || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0 || lockShared(dir.get()) != 0 || ::fstat(dir.get(), &st) != 0) {
      return false;
    }
    if (st.st_nlink == 0) continue;  // removed by the last run out before the lock was ours
    if (!placeScript(dir.get(), name, content)) {
      // No script of ours in it: the folder goes too unless another run holds it.
      if (::flock(dir.get(), LOCK_EX | LOCK_NB) == 0) ::rmdir(folder.c_str());
      return false;
    }
    folder_ = folder;
    path_ = folder + "/" + name;
    shared_ = std::move(dir);
    guard_ = utils::GuardFiles(path_, folder_, shared_.get());
    return true;
  }
  return false;
}

Status TempScript::Create(const utils::Environment& env) {
  std::string dir = tempBase(env);
  std::string folder = dir + "parse-eszip-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    return Error("open " + dir + "parse-eszip-*.ts: " + utils::ErrnoText(errno));
  }
  folder_ = folder;
  dir = folder + "/";
  guard_ = utils::GuardFiles("", folder_);  // the file is added once it has its name
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = dir + "parse-eszip-" + std::to_string(random()) + ".ts";
    utils::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.open()) {
      fd_ = std::move(fd);
      path_ = std::move(path);
      utils::ReleaseFiles(guard_);
      guard_ = utils::GuardFiles(path_, folder_);
      return {};
    }
    if (errno != EEXIST) {
      return Error("open " + dir + "parse-eszip-*.ts: " + utils::ErrnoText(errno));
    }
  }
  return Error("open " + dir + "parse-eszip-*.ts: file exists");
}

Status TempScript::Write(std::string_view data) { return utils::WriteAll(fd_.get(), data, path_); }

}  // namespace tarrow::bundle
