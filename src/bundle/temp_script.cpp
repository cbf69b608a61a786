#include "bundle/temp_script.h"

#include <fcntl.h>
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

}  // namespace

TempScript::~TempScript() {
  fd_.Close();
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  utils::ReleaseFiles(guard_);
}

Status TempScript::Create(const utils::Environment& env) {
  std::string dir = env.GetNonEmpty("TMPDIR").value_or("/tmp");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir != "/") dir += '/';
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
