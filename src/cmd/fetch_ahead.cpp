#include "cmd/fetch_ahead.h"

#include <algorithm>
#include <utility>

namespace tarrow::cmd {

BodyBudget::BodyBudget(size_t count, size_t limit) : held_(count, 0), limit_(limit) {}

void BodyBudget::Hold(size_t i, size_t bytes) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return abandoned_ || i <= front_ || total_ + bytes <= limit_; });
  if (abandoned_) throw Abandoned();
  held_[i] += bytes;
  total_ += bytes;
  peak_ = std::max(peak_, total_);
}

void BodyBudget::Advance(size_t i) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (; front_ < i; ++front_) {
      total_ -= held_[front_];
      held_[front_] = 0;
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
    const size_t besides = total_ - held_[i];
    if (bytes > limit_ / 2 - kept_ || bytes > limit_ - std::min(besides, limit_)) return false;
    kept_ += bytes;
    total_ = besides + bytes;
    held_[i] = 0;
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
    : budget_(count, aheadBytes), fetch_(std::move(fetch)), counter_(std::move(counter)) {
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
