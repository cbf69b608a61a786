/*
 * Passes a body from the thread calling Feed to a worker that decodes it, through a queue bounded
 * in bytes. One mutex guards the queue and the recorded failures, and one condition variable wakes
 * both sides: the worker for input or closing, Feed for room or failure. Decoding itself runs
 * unlocked. Stop joins the worker, after which Finish can use the decoder without locking.
 */
#include "utils/decode/decode_thread.h"

#include <utility>

namespace tarrow::utils {

namespace {

// Small pieces as they arrive are gathered up to this, so that the decoder wakes once for many.
constexpr size_t kGather = size_t{256} << 10;

}  // namespace

DecodingThread::DecodingThread(PieceSink sink, size_t maxSize, size_t maxWaiting)
    : sink_(std::move(sink)),
      maxSize_(maxSize),
      maxWaiting_(maxWaiting),
      thread_([this] { run(); }) {}

DecodingThread::~DecodingThread() {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool DecodingThread::Feed(const std::optional<std::string>& contentEncoding,
                          std::string_view piece) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!started_) {
    coding_ = contentEncoding;
    started_ = true;
  }
  // An empty queue admits a piece of any size: with a limit of 8 MiB, a 10 MiB piece would
  // otherwise wait forever.
  changed_.wait(lock, [&] {
    return !failure_.ok() || thrown_ || waitingBytes_ == 0 ||
           waitingBytes_ + piece.size() <= maxWaiting_;
  });
  if (!failure_.ok() || thrown_) return false;
  const bool wasEmpty = waiting_.empty();
  if (!wasEmpty && waiting_.back().size() < kGather) {
    waiting_.back().append(piece);
  } else {
    waiting_.emplace_back(piece);
  }
  waitingBytes_ += piece.size();
  lock.unlock();
  // The worker sleeps only on an empty queue, so later pieces need no wake-up.
  if (wasEmpty) changed_.notify_all();
  return true;
}

void DecodingThread::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // closed, and everything decoded
    std::string piece = std::move(waiting_.front());
    waiting_.pop_front();
    waitingBytes_ -= piece.size();
    const bool failed = !failure_.ok() || thrown_;
    // Built under the lock because it reads coding_, which Feed sets before queuing the first
    // piece.
    if (!decoder_ && !failed) decoder_.emplace(coding_, sink_, maxSize_);
    lock.unlock();
    changed_.notify_all();  // room for the transfer
    if (failed) {
      lock.lock();
      continue;  // what is left is let go
    }
    Status st;
    std::exception_ptr thrown;
    // An exception leaving the thread function would terminate the process, so it is kept for Stop
    // to rethrow.
    try {
      st = decoder_->Feed(piece);
    } catch (...) {
      thrown = std::current_exception();
    }
    lock.lock();
    if (!st.ok() && failure_.ok()) failure_ = std::move(st);
    if (thrown && !thrown_) thrown_ = thrown;
  }
}

Status DecodingThread::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  return failure_;
}

Status DecodingThread::Finish(const std::optional<std::string>& contentEncoding) {
  if (!failure_.ok()) return failure_;
  if (!decoder_) decoder_.emplace(started_ ? coding_ : contentEncoding, sink_, maxSize_);
  return decoder_->Finish();
}

}  // namespace tarrow::utils
