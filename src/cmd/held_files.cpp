#include "cmd/held_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

model::DiskSpan HeldFiles::Span(uint64_t offset, uint64_t size) const {
  return model::DiskSpan{.path = path_,
                         .offset = offset,
                         .size = size,
                         .device = device_,
                         .inode = inode_,
                         .whole = false};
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
    f.Disk = Span(at, size);
    std::string().swap(f.Content);
    at += size;
  }
  end_ = at;
  return {};
}

namespace {

// Where a waiting file's content is: in the block after its name, in a string of its own (the
// next one), or in the held file (at the offset after its size).
enum class Place : uint8_t { Block, Own, Held };

// The block: the number of files, then for each its name's length, its place, its size, its
// offset in the held file (Held only), its name, and its content (Block only).
using Count = uint32_t;
constexpr size_t kFileHead = sizeof(uint32_t) + sizeof(Place) + sizeof(uint64_t);

// A file's place, given the contents the block holds so far (which it adds to for Block).
Place placeOf(const model::FileItem& f, size_t& packed) {
  if (f.Disk) return Place::Held;
  if (f.Content.size() > WaitingFiles::kPackedContents - packed) return Place::Own;
  packed += f.Content.size();
  return Place::Block;
}

template <typename T>
void put(char*& at, const T& value) {
  std::memcpy(at, &value, sizeof value);
  at += sizeof value;
}

void put(char*& at, const std::string& bytes) {
  std::memcpy(at, bytes.data(), bytes.size());
  at += bytes.size();
}

template <typename T>
T get(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

}  // namespace

WaitingFiles::WaitingFiles(std::vector<model::FileItem>&& files) {
  size_t bytes = sizeof(Count);
  size_t packed = 0;
  size_t own = 0;
  for (const model::FileItem& f : files) {
    bytes += kFileHead + f.Name.size();
    switch (placeOf(f, packed)) {
      case Place::Block:
        bytes += f.Content.size();
        break;
      case Place::Own:
        ++own;
        break;
      case Place::Held:
        bytes += sizeof(uint64_t);
        break;
    }
  }
  block_ = std::make_unique_for_overwrite<char[]>(bytes);
  if (own > 0) {
    unpacked_ = std::make_unique<std::vector<std::string>>();
    unpacked_->reserve(own);
  }
  char* at = block_.get();
  put(at, static_cast<Count>(files.size()));
  packed = 0;
  for (model::FileItem& f : files) {
    const Place place = placeOf(f, packed);
    put(at, static_cast<uint32_t>(f.Name.size()));
    put(at, place);
    put(at, static_cast<uint64_t>(f.Size()));
    if (place == Place::Held) put(at, static_cast<uint64_t>(f.Disk->offset));
    put(at, f.Name);
    if (place == Place::Block) put(at, f.Content);
    if (place == Place::Own) unpacked_->push_back(std::move(f.Content));
    // Freed one by one as the block takes them, so that packing holds little more than the block.
    std::string().swap(f.Content);
    std::string().swap(f.Name);
  }
}

size_t WaitingFiles::count() const {
  if (!block_) return 0;
  const char* at = block_.get();
  return get<Count>(at);
}

std::vector<model::FileItem> WaitingFiles::Take(const HeldFiles& held) {
  std::vector<model::FileItem> files;
  if (!block_) return files;
  const char* at = block_.get();
  const Count count = get<Count>(at);
  files.reserve(count);
  size_t own = 0;
  for (Count k = 0; k < count; ++k) {
    const auto nameSize = get<uint32_t>(at);
    const auto place = get<Place>(at);
    const auto size = get<uint64_t>(at);
    const uint64_t offset = place == Place::Held ? get<uint64_t>(at) : 0;
    model::FileItem& f = files.emplace_back();
    f.Name.assign(at, nameSize);
    at += nameSize;
    if (place == Place::Block) {
      f.Content.assign(at, size);
      at += size;
    } else if (place == Place::Own) {
      f.Content = std::move((*unpacked_)[own++]);
    } else {
      f.Disk = held.Span(offset, size);
    }
  }
  block_.reset();
  unpacked_.reset();
  return files;
}

}  // namespace tarrow::cmd
