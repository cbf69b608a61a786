/*
 * Lets worker threads fetch bodies ahead of a caller that takes them in order, within a byte
 * budget. Each fetch reports its growth through Hold, which may block; Take first advances the
 * budget, which wakes blocked fetches, and then waits for the item.
 */
#include "cmd/fetch_ahead.h"

#include <algorithm>
#include <utility>

namespace tarrow::cmd {

BodyBudget::BodyBudget(size_t limit) : limit_(limit) {}

void BodyBudget::Hold(size_t i, size_t bytes) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return abandoned_ || i <= front_ || total_ + bytes <= limit_; });
  if (abandoned_) throw Abandoned();
  // held_ is indexed from the front: with front_ at 5, item 7 uses held_[2].
  if (i >= front_) {
    const size_t at = i - front_;
    if (held_.size() <= at) held_.resize(at + 1, 0);
    held_[at] += bytes;
  }
  total_ += bytes;
  peak_ = std::max(peak_, total_);
}

void BodyBudget::Advance(size_t i) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (; front_ < i; ++front_) {
      // The front moves on even past items that never held anything.
      if (held_.empty()) continue;
      total_ -= held_.front();
      held_.pop_front();
    }
  }
  changed_.notify_all();
}

void BodyBudget::Abandon() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    abandoned_ = true;
  }
  changed_.notify_all();
}

bool BodyBudget::Keep(size_t i, size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    const bool holds = i >= front_ && i - front_ < held_.size();
    const size_t body = holds ? held_[i - front_] : 0;
    const size_t besides = total_ - body;
    // Kept bytes never pass half the limit, so the first subtraction cannot wrap; the front item
    // may push the total over the limit, hence the min. With limit 100, kept 30 and 50 besides, 20
    // bytes fit and 21 do not.
    if (bytes > limit_ / 2 - kept_ || bytes > limit_ - std::min(besides, limit_)) return false;
    kept_ += bytes;
    total_ = besides + bytes;
    // Zeroed so that Advance does not give back bytes now counted as kept.
    if (holds) held_[i - front_] = 0;
    peak_ = std::max(peak_, total_);
  }
  changed_.notify_all();
  return true;
}

size_t BodyBudget::held() const {
  std::lock_guard<std::mutex> lock(mu_);
  return total_;
}

size_t BodyBudget::peak() const {
  std::lock_guard<std::mutex> lock(mu_);
  return peak_;
}

FetchAhead::FetchAhead(size_t count, size_t aheadBytes, Fetch fetch,
                       std::function<client::ProgressFn(size_t)> counter)
    : budget_(aheadBytes), fetch_(std::move(fetch)), counter_(std::move(counter)) {
  work_ = std::make_unique<OrderedWork<FetchedBundle>>(
      count, kInFlight, kInFlight, [this](size_t i) -> FetchedBundle {
        const HoldFn hold = [this, i](size_t bytes) { budget_.Hold(i, bytes); };
        return fetch_(i, counter_ ? counter_(i) : client::ProgressFn(), hold);
      });
}

FetchAhead::~FetchAhead() {
  // A fetch waiting for room would keep the threads from ending.
  budget_.Abandon();
  work_.reset();
}

FetchedBundle FetchAhead::Take(size_t i, const std::function<void()>& whileWaiting) {
  budget_.Advance(i);
  return work_->Take(i, whileWaiting);
}

}  // namespace tarrow::cmd
