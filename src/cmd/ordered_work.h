// Work items done on worker threads ahead of a caller who takes the results one by one, in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "client/cancel.h"
#include "utils/term/progress.h"

namespace tarrow::cmd {

// Items 0..count-1 done by up to `threads` threads. Item i starts once the caller has taken item
// i - ahead, or once the caller asks for it: at most `ahead` results exist at a time besides the
// one the caller waits for, whether still being made or waiting to be taken. With ahead 0, an item
// starts only when the caller asks for it, so the items run one at a time, in order. The
// results therefore need ahead + 1 slots, whatever the count: item i's is slot i % (ahead + 1).
//
// An exception that leaves an item is kept as its result and thrown again by Take, in the
// caller's thread. The destructor raises the cancel flag (cancelled()), which the progress
// callbacks of the items' transfers watch (client::CancelOnThisThread) so that they give up, and
// then joins the threads: a caller that leaves early, by an exception of its own, is not held up
// by a transfer that would otherwise run to its end.
template <typename T>
class OrderedWork {
 public:
  OrderedWork(size_t count, size_t threads, size_t ahead, std::function<T(size_t)> work)
      : work_(std::move(work)), count_(count), ahead_(ahead), slots_(ahead + 1) {
    const size_t n = std::min(count, std::max<size_t>(threads, 1));
    threads_.reserve(n);
    for (size_t t = 0; t < n; ++t) threads_.emplace_back([this] { loop(); });
  }
  ~OrderedWork() {
    cancelled_.store(true);
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // Item i's result, waiting until it is done; each item once, in order, none left out. While it
  // waits, whileWaiting (when set) is called at once and then every tenth of a second, unlocked.
  // An exception that left the item is thrown here.
  T Take(size_t i, const std::function<void()>& whileWaiting = {}) {
    std::unique_lock<std::mutex> lock(mu_);
    if (wanted_ == kNone || wanted_ < i) {
      wanted_ = i;
      changed_.notify_all();
    }
    Slot& slot = slots_[i % slots_.size()];
    while (whileWaiting && slot.done != i) {
      lock.unlock();
      whileWaiting();
      lock.lock();
      changed_.wait_for(lock, utils::ProgressLine::kInterval, [&] { return slot.done == i; });
    }
    changed_.wait(lock, [&] { return slot.done == i; });
    taken_ = i + 1;
    slot.done = kNone;
    std::exception_ptr error = std::exchange(slot.error, nullptr);
    std::optional<T> result = std::exchange(slot.result, std::nullopt);
    lock.unlock();
    changed_.notify_all();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }

  // Raised by the destructor: the items still running should give up.
  const std::atomic<bool>& cancelled() const { return cancelled_; }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  bool mayStart(size_t i) const {
    return i < count_ && (i < taken_ + ahead_ || (wanted_ != kNone && i <= wanted_));
  }

  void loop() {
    const client::CancelOnThisThread cancel(&cancelled_);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || mayStart(next_); });
      if (stop_) return;
      const size_t i = next_++;
      lock.unlock();
      std::optional<T> result;
      std::exception_ptr error;
      try {
        result.emplace(work_(i));
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      Slot& slot = slots_[i % slots_.size()];
      slot.result = std::move(result);
      slot.error = std::move(error);
      slot.done = i;
      changed_.notify_all();
    }
  }

  // An item's outcome from its end until the caller takes it.
  struct Slot {
    std::optional<T> result;
    std::exception_ptr error;
    size_t done = kNone;  // the item whose outcome this is; kNone: none yet
  };

  std::function<T(size_t)> work_;
  std::mutex mu_;
  std::condition_variable changed_;
  size_t count_;
  size_t ahead_;
  std::vector<Slot> slots_;
  size_t next_ = 0;        // the next item to start
  size_t taken_ = 0;       // items the caller has taken
  size_t wanted_ = kNone;  // the item the caller last asked for
  bool stop_ = false;
  std::atomic<bool> cancelled_{false};
  std::vector<std::thread> threads_;  // last: they start once everything above is ready
};

}  // namespace tarrow::cmd
