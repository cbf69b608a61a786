#include "utils/base/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace tarrow::utils {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kAhead = size_t{60} << 20;
constexpr std::chrono::milliseconds kHeadStart{10};

}  // namespace

HeapAhead::HeapAhead() {
  // Below this, blocks come from the heap.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): made once at start-up, before any thread exists
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): made once at start-up, before any thread exists
  ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // One heap for every thread: the body's decoding and the files' saving run on threads of their
  // own, and memory they took from arenas of their own would be faulted in afresh.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): made once at start-up, before any thread exists
  ::mallopt(M_ARENA_MAX, 1);
  void* block = std::malloc(kAhead);
  if (block == nullptr) return;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + kAhead) & ~(kHugePage - 1);
  std::free(block);  // back to the heap's free space, not to the system
  if (end <= begin) return;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  // The pages are faulted in (they keep their contents: this free space is the heap's) while the
  // request waits for its answer, a huge page at a time. An answer within the first moments (a
  // server close by) leaves no wait worth filling: the faulting would only slow the run down.
  faulting_ = std::thread([this, begin, end] {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (changed_.wait_for(lock, kHeadStart, [this] { return done_.load(); })) return;
    }
    for (uintptr_t at = begin; at < end && !done_.load(); at += kHugePage) {
      ::madvise(reinterpret_cast<void*>(at), kHugePage, MADV_POPULATE_WRITE);
    }
  });
}

HeapAhead::~HeapAhead() {
  Enough();
  if (faulting_.joinable()) faulting_.join();
}

void HeapAhead::Enough() {
  if (done_.exchange(true)) return;
  { const std::lock_guard<std::mutex> lock(mu_); }  // the thread is waiting, or not yet
  changed_.notify_all();
}

void MapLargeBlocks() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called before the run's fetching threads start
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace tarrow::utils
