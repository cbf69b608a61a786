// Process-wide memory tuning for a download.
#pragma once

#include <cstddef>

namespace tarrow::utils {

// A download goes through tens of megabytes of fresh memory (the body, the decoded pieces, the
// extraction's output, the files read back from it), and on some virtual machines a page fault
// costs far more than the copying itself. So the heap is grown once, ahead, and backed by huge
// pages where the system allows (one fault per 2 MiB instead of one per 4 KiB), one heap serves
// every thread (the body is decoded and the files saved on threads of their own, and memory they
// took from arenas of their own would be faulted in afresh), and memory freed along the way stays
// with the process for what comes next instead of going back to the system to be faulted in again.
// Only speed depends on any of it; it changes malloc's settings for the whole process, so only a
// command that downloads calls it, once, before any other thread runs.
void PrepareHeap();

// For a body past kLargeBody decoded bytes, on the thread that decodes it: from then on its
// pieces are mapped on their own (MapLargeBlocks), so that a piece the unpacking lets go of goes
// back to the system, and a large body and its files are not both held whole.
constexpr size_t kLargeBody = size_t{64} << 20;

// For a run that fetches bodies on several threads at once (sync, migrate): a block of 1 MiB or
// more is mapped on its own and given back to the system as soon as it is freed. Otherwise the
// allocator raises that threshold as large blocks come and go, and a body's freed memory stays in
// the arena of the thread that freed it, so that the process would hold the largest bodies once
// per thread rather than what its budget counts.
void MapLargeBlocks();

}  // namespace tarrow::utils
