// Step 2 of a transfer: the bodies, fetched and decoded on worker threads ahead of the one the
// caller unpacks, bounded by their number and by their total size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "client/http.h"
#include "cmd/ordered_work.h"
#include "cmd/transfer.h"

namespace tarrow::cmd {

// Thrown out of BodyBudget::Hold once the work it waits for is abandoned.
struct Abandoned : std::exception {
  const char* what() const noexcept override { return "abandoned"; }
};

// The bytes that the bodies of items hold, bounded by a total: an item that would take the total
// beyond the limit waits until the caller has moved on, unless it is the item the caller takes
// next, which may always grow (its own size has a cap of its own). Whatever waits, the caller's
// item moves, so the caller never waits for an item that waits for it.
class BodyBudget {
 public:
  explicit BodyBudget(size_t limit);

  // Item i is to hold bytes more: waits while that would exceed the limit and i is not the front.
  // An item is done before it is taken, so i is never before the front (bytes held there would
  // never be given back). Throws Abandoned once Abandon is called.
  void Hold(size_t i, size_t bytes);
  // The caller is about to take item i: what the items before it held is given back, and i is
  // the front.
  void Advance(size_t i);
  // Every wait ends, now and later, with Abandoned.
  void Abandon();
  // The caller keeps bytes more until the end of the run (the files of item i, waiting for their
  // deploy, made from its body, which is gone), if they fit beside everything else held now and
  // what is kept stays within half the limit, so that the bodies ahead always have the other
  // half: then the body's bytes are given back, the files counting in their place. False, keeping
  // nothing, when they do not fit; the body's bytes then count for the files until the caller
  // moves on.
  bool Keep(size_t i, size_t bytes);

  size_t held() const;
  // The most held at any time so far.
  size_t peak() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<size_t> held_;  // by the items from the front on: only those in flight hold
  size_t limit_;
  size_t total_ = 0;
  size_t peak_ = 0;
  size_t front_ = 0;
  size_t kept_ = 0;  // of total_: kept for the rest of the run, never given back
  bool abandoned_ = false;
};

// The bytes kept ahead when nothing says otherwise: far below the machine's memory, far above the
// few bodies that kInFlight fetches of ordinary functions hold.
inline constexpr size_t kDefaultAheadBytes = size_t{512} << 20;

// Up to kInFlight bodies fetched ahead of the caller, who takes them in order. fetch gets the
// item, a progress callback for the indicator (counter(i); may be empty) and the budget's hold for
// that item, which it calls before it keeps more bytes. Whatever the way out, the fetches still
// running give up and the threads are joined before the object is gone.
class FetchAhead {
 public:
  using Fetch =
      std::function<FetchedBundle(size_t i, client::ProgressFn progress, const HoldFn& hold)>;

  FetchAhead(size_t count, size_t aheadBytes, Fetch fetch,
             std::function<client::ProgressFn(size_t)> counter = {});
  ~FetchAhead();
  FetchAhead(const FetchAhead&) = delete;
  FetchAhead& operator=(const FetchAhead&) = delete;

  // Item i (in order), waiting for it with whileWaiting as OrderedWork::Take does. Its bytes
  // count against the budget until the next Take.
  FetchedBundle Take(size_t i, const std::function<void()>& whileWaiting = {});

  const BodyBudget& budget() const { return budget_; }
  // BodyBudget::Keep on the budget of the bodies.
  bool Keep(size_t i, size_t bytes) { return budget_.Keep(i, bytes); }

 private:
  BodyBudget budget_;
  Fetch fetch_;
  std::function<client::ProgressFn(size_t)> counter_;
  std::unique_ptr<OrderedWork<FetchedBundle>> work_;  // last: its threads use everything above
};

}  // namespace tarrow::cmd
