#include "cmd/held_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "utils/base/cleanup.h"

namespace tarrow::cmd {

HeldFiles::~HeldFiles() {
  fd_.Close();
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  utils::ReleaseFiles(guard_);
}

Status HeldFiles::create() {
  std::string dir = env_.GetNonEmpty("TMPDIR").value_or("/tmp");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir != "/") dir += '/';
  std::string folder = dir + "tarrow-held-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    return Error("mkdir " + dir + "tarrow-held-*: " + utils::ErrnoText(errno));
  }
  folder_ = std::move(folder);
  std::string path = folder_ + "/held";
  // Guarded before it exists, so that no signal can come between its making and its guard.
  guard_ = utils::GuardFiles(path, folder_);
  utils::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.open()) return utils::SysError("open", path, errno);
  path_ = std::move(path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return utils::SysError("stat", path_, errno);
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  fd_ = std::move(fd);
  return {};
}

Status HeldFiles::SetAside(std::vector<model::FileItem>& files) {
  if (!fd_.open()) {
    // Made once: a folder that could not be made is not tried again for every function.
    if (!broken_) {
      if (Status made = create(); !made.ok()) broken_ = made.error();
    }
    if (broken_) return broken_->Wrap("cannot set the files aside for their deploy");
  }
  const uint64_t start = end_;
  uint64_t at = start;
  for (const model::FileItem& f : files) {
    if (f.Disk) continue;
    if (Status written = utils::WriteAll(fd_.get(), f.Content, path_); !written.ok()) {
      // What was written of this function is given back to the disk.
      [[maybe_unused]] const int cut = ::ftruncate(fd_.get(), static_cast<off_t>(start));
      ::lseek(fd_.get(), static_cast<off_t>(start), SEEK_SET);
      return written.error().Wrap("cannot set the files aside for their deploy");
    }
    at += f.Content.size();
  }
  at = start;
  for (model::FileItem& f : files) {
    if (f.Disk) continue;
    const uint64_t size = f.Content.size();
    f.Disk = model::DiskSpan{.path = path_,
                             .offset = at,
                             .size = size,
                             .device = device_,
                             .inode = inode_,
                             .whole = false};
    std::string().swap(f.Content);
    at += size;
  }
  end_ = at;
  return {};
}

}  // namespace tarrow::cmd
