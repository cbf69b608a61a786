// The progress line's texts for the commands that move bodies: one transfer (deploy, download),
// or each step of many (sync, migrate). The callbacks that the HTTP layer and the download client
// call are turned into texts on the context's progress line; with no progress line every callback
// is empty, so nothing is measured at all.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/http.h"
#include "utils/base/context.h"
#include "utils/term/progress.h"

namespace tarrow::cmd {

// For a command whose request moves next to nothing (list, delete, the secrets commands): once it
// has waited more than a second, "Waiting for the answer · 3 s", counting. Every request made on
// this thread while it lives that has no progress function of its own reports to it.
class WaitingIndicator {
 public:
  explicit WaitingIndicator(utils::Context& ctx);
  ~WaitingIndicator();
  WaitingIndicator(const WaitingIndicator&) = delete;
  WaitingIndicator& operator=(const WaitingIndicator&) = delete;

 private:
  utils::ProgressLine* line_;
  std::optional<utils::ProgressLine::Clock::time_point> start_;
  std::optional<utils::TransferMeter> meter_;
  std::optional<client::ScopedProgress> scope_;
};

class TransferIndicator {
 public:
  explicit TransferIndicator(utils::Context& ctx);
  ~TransferIndicator();
  TransferIndicator(const TransferIndicator&) = delete;
  TransferIndicator& operator=(const TransferIndicator&) = delete;

  // Bytes sent of the body's total, rate and time left.
  client::ProgressFn Upload();
  // Bytes received, of the Content-Length when there is one.
  client::ProgressFn Download();
  // The bytes are in and the unpacking runs.
  std::function<void()> Unpacking();

 private:
  utils::ProgressLine* line_;
  std::optional<utils::TransferMeter> meter_;
  uint64_t received_ = 0;
  bool sentAll_ = false;
  // Since when the answer has been awaited: the first call of a download, the end of an upload.
  std::optional<utils::ProgressLine::Clock::time_point> waitingSince_;
};

// The progress line of one step of a sync or migrate: which function of how many is in hand, and
// how far its body has got. The worker threads that move the bodies only count bytes, into
// atomics; the thread that prints the output is the only one that draws, while it waits for the
// function in hand. With no progress line nothing is counted.
class StepIndicator {
 public:
  enum class Direction { Download, Upload };
  StepIndicator(utils::ProgressLine* line, size_t count, Direction direction);
  ~StepIndicator();
  StepIndicator(const StepIndicator&) = delete;
  StepIndicator& operator=(const StepIndicator&) = delete;

  // For the worker moving function i's body (0-based): keeps its counts.
  client::ProgressFn Counter(size_t i);
  // For the printing thread while it waits for function i: called now and then, draws where it
  // stands. Empty without a progress line.
  std::function<void()> Waiting(size_t i, const std::string& slug);
  // Function i's body is in and Deno unpacks it.
  void Unpacking(size_t i, const std::string& slug);

 private:
  struct Counts {
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
    std::atomic<int64_t> firstByte{0};  // steady clock ticks when the first byte moved; 0: not yet
  };
  std::string prefix(size_t i, const std::string& slug) const;
  std::string text(size_t i) const;

  utils::ProgressLine* line_;
  size_t count_;
  Direction direction_;
  std::unique_ptr<Counts[]> counts_;
  bool drawnWhileWaiting_ = false;  // for the function in hand
  // Since when the output has waited for the function in hand: the count of seconds.
  utils::ProgressLine::Clock::time_point since_{};
};

}  // namespace tarrow::cmd
