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
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called once at start-up, before any thread exists
  ::mallopt(M_ARENA_MAX, 1);
  void* block = std::malloc(kAhead);
  if (block == nullptr) return;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + kAhead) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  std::free(block);  // back to the heap's free space, not to the system
}

void MapLargeBlocks() {
  // Also called on a download's decoding thread while others allocate: glibc takes its own lock,
  // and a block asked for meanwhile is made one way or the other, either of them sound.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace tarrow::utils
