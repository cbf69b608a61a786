// Process-wide memory tuning for a download.
#pragma once

namespace tarrow::utils {

// A download goes through tens of megabytes of fresh memory (the body, the decoded pieces, the
// extraction's output, the files read back from it), and on some virtual machines a page fault
// costs far more than the copying itself. So the heap is grown once, ahead, and backed by huge
// pages where the system allows (one fault per 2 MiB instead of one per 4 KiB), and memory freed
// along the way (the decoded pieces, once Deno has them) stays with the process for what comes
// next instead of going back to the system to be faulted in again. Only speed depends on any of
// it; it changes malloc's settings for the whole process, so only a command that downloads calls
// it.
void PrepareHeap();

}  // namespace tarrow::utils
