#include "utils/base/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace tarrow::utils {

void PrepareHeap() {
  constexpr size_t kHugePage = size_t{2} << 20;
  constexpr size_t kAhead = size_t{60} << 20;
  // Below this, blocks come from the heap.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called once at start-up, before any thread exists
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called once at start-up, before any thread exists
  ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
  void* block = std::malloc(kAhead);
  if (block == nullptr) return;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + kAhead) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  std::free(block);  // back to the heap's free space, not to the system
}

void MapLargeBlocks() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called before the run's fetching threads start
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace tarrow::utils
