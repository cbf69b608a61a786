// Process-wide memory tuning for a download.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarrow::utils {

// A download goes through tens of megabytes of fresh memory (the body, the decoded pieces, the
// extraction's output, the files read back from it), and on some virtual machines a page fault
// costs far more than the copying itself, now and then tens of milliseconds for one huge page. So
// the heap is grown once, ahead, and backed by huge pages where the system allows (one fault per
// 2 MiB instead of one per 4 KiB); when the answer is slow to come, a thread of its own faults
// those pages in while the request waits, so that the decoding finds them ready; and memory freed
// along the way (the decoded pieces, once Deno has them) stays with the process for what comes next
// instead of going back to the system to be faulted in again. Only speed depends on any of it; it
// changes malloc's settings for the whole process (one heap for all threads too), so only a command
// that downloads makes one, once, before any other thread runs.
class HeapAhead {
 public:
  HeapAhead();
  ~HeapAhead();
  HeapAhead(const HeapAhead&) = delete;
  HeapAhead& operator=(const HeapAhead&) = delete;

  // The answer is coming: the faulting stops after the page in hand (it is only worth the wait's
  // idle time; a quick answer, or a small one, is not held up by it), as it does when destroyed.
  void Enough();

 private:
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::condition_variable changed_;
  std::thread faulting_;
};

// For a run that fetches bodies on several threads at once (sync, migrate): a block of 1 MiB or
// more is mapped on its own and given back to the system as soon as it is freed. Otherwise the
// allocator raises that threshold as large blocks come and go, and a body's freed memory stays in
// the arena of the thread that freed it, so that the process would hold the largest bodies once
// per thread rather than what its budget counts.
void MapLargeBlocks();

}  // namespace tarrow::utils
