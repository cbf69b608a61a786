// Giving up the transfers of a thread whose work is no longer wanted.
#pragma once

#include <atomic>

namespace tarrow::client {

// While it lives, every exchange made on the thread that made it gives up, as a failed send or
// read, once *flag is raised: the progress callback that the transfer calls now and then (at least
// once a second, even while nothing moves) looks at the flag. A worker whose result nobody will
// take any more stops its transfer instead of running it to its end. Guards nest; the inner one
// counts.
class CancelOnThisThread {
 public:
  explicit CancelOnThisThread(const std::atomic<bool>* flag);
  ~CancelOnThisThread();
  CancelOnThisThread(const CancelOnThisThread&) = delete;
  CancelOnThisThread& operator=(const CancelOnThisThread&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

}  // namespace tarrow::client
