#include "cmd/indicator.h"

#include <chrono>
#include <string_view>
#include <utility>

namespace tarrow::cmd {

namespace {

// The words of the line, the same for one transfer and for a step of many.
constexpr std::string_view kWaiting = "Waiting for the answer";
std::string uploaded(uint64_t total) {
  return "Uploaded " + utils::HumanBytes(total) + ", waiting for the answer";
}
std::string unpacking(uint64_t size) { return "Unpacking " + utils::HumanBytes(size); }

// " · 3 s" once more than a second has passed since start, else "": a quick answer shows no
// count at all.
std::string waited(utils::ProgressLine::Clock::time_point start) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(utils::ProgressLine::Clock::now() - start)
          .count();
  return seconds < 1 ? "" : " · " + std::to_string(seconds) + " s";
}

// A body at least this large takes long enough to unpack that its stage is shown at once; smaller
// ones wait their turn of the ten redraws a second.
constexpr uint64_t kLargeBody = uint64_t{256} << 10;

}  // namespace

WaitingIndicator::WaitingIndicator(utils::Context& ctx) : line_(ctx.progress) {
  if (line_ == nullptr) return;
  scope_.emplace([this](const client::TransferProgress& p) {
    if (!start_) start_ = utils::ProgressLine::Clock::now();
    if (!line_->Due()) return;
    if (p.received > 0) {
      if (!meter_) meter_.emplace("Downloading");
      line_->Update(meter_->Text(p.received, p.receiveTotal));
      return;
    }
    const std::string count = waited(*start_);
    if (!count.empty()) line_->Update(std::string(kWaiting) + count);
  });
}

WaitingIndicator::~WaitingIndicator() {
  scope_.reset();
  if (line_ != nullptr) line_->Erase();
}

TransferIndicator::TransferIndicator(utils::Context& ctx) : line_(ctx.progress) {}

TransferIndicator::~TransferIndicator() {
  if (line_ != nullptr) line_->Erase();
}

client::ProgressFn TransferIndicator::Upload() {
  if (line_ == nullptr) return {};
  return [this](const client::TransferProgress& p) {
    if (!meter_) meter_.emplace("Uploading");
    if (p.sendTotal == 0) return;
    if (sentAll_) {
      if (line_->Due()) line_->Update(uploaded(p.sendTotal) + waited(*waitingSince_));
      return;
    }
    if (p.sent >= p.sendTotal) {
      // The rest is the instance's work; a rate that only falls from here on would mislead.
      sentAll_ = true;
      waitingSince_ = utils::ProgressLine::Clock::now();
      line_->Stage(uploaded(p.sendTotal));
      return;
    }
    if (line_->Due()) line_->Update(meter_->Text(p.sent, p.sendTotal));
  };
}

client::ProgressFn TransferIndicator::Download() {
  if (line_ == nullptr) return {};
  return [this](const client::TransferProgress& p) {
    received_ = p.received;
    if (!waitingSince_) waitingSince_ = utils::ProgressLine::Clock::now();
    if (!line_->Due()) return;
    if (p.received == 0) {
      line_->Update(std::string(kWaiting) + waited(*waitingSince_));
      return;
    }
    // The rate counts from the first byte: the instance's time to answer is not the network's.
    if (!meter_) meter_.emplace("Downloading");
    line_->Update(meter_->Text(p.received, p.receiveTotal));
  };
}

std::function<void()> TransferIndicator::Unpacking() {
  if (line_ == nullptr) return {};
  return [this] { line_->Stage(unpacking(received_)); };
}

StepIndicator::StepIndicator(utils::ProgressLine* line, size_t count, Direction direction)
    : line_(line), count_(count), direction_(direction) {
  if (line_ != nullptr) counts_ = std::make_unique<Counts[]>(count);
}

StepIndicator::~StepIndicator() {
  if (line_ != nullptr) line_->Erase();
}

client::ProgressFn StepIndicator::Counter(size_t i) {
  if (line_ == nullptr) return {};
  Counts* c = &counts_[i];
  const bool upload = direction_ == Direction::Upload;
  return [c, upload](const client::TransferProgress& p) {
    const uint64_t done = upload ? p.sent : p.received;
    c->total.store(upload ? p.sendTotal : p.receiveTotal, std::memory_order_relaxed);
    c->done.store(done, std::memory_order_relaxed);
    if (done == 0 || c->firstByte.load(std::memory_order_relaxed) != 0) return;
    const int64_t now = utils::ProgressLine::Clock::now().time_since_epoch().count();
    int64_t unset = 0;
    c->firstByte.compare_exchange_strong(unset, now == 0 ? 1 : now, std::memory_order_relaxed);
  };
}

std::string StepIndicator::prefix(size_t i, const std::string& slug) const {
  return "Function " + std::to_string(i + 1) + " of " + std::to_string(count_) + " (" + slug +
         ") · ";
}

std::string StepIndicator::text(size_t i) const {
  const Counts& c = counts_[i];
  const uint64_t done = c.done.load(std::memory_order_relaxed);
  const uint64_t total = c.total.load(std::memory_order_relaxed);
  const int64_t first = c.firstByte.load(std::memory_order_relaxed);
  if (done == 0 || first == 0) {
    return direction_ == Direction::Upload ? "Deploying" : std::string(kWaiting) + waited(since_);
  }
  if (direction_ == Direction::Upload && total > 0 && done >= total) {
    return uploaded(total) + waited(since_);
  }
  const utils::ProgressLine::Clock::time_point start{utils::ProgressLine::Clock::duration(first)};
  return utils::TransferMeter(direction_ == Direction::Upload ? "Uploading" : "Downloading", start)
      .Text(done, total);
}

std::function<void()> StepIndicator::Waiting(size_t i, const std::string& slug) {
  drawnWhileWaiting_ = false;
  since_ = utils::ProgressLine::Clock::now();
  if (line_ == nullptr) return {};
  return [this, i, &slug] {
    if (!line_->Due()) return;
    line_->Update(prefix(i, slug) + text(i));
    drawnWhileWaiting_ = true;
  };
}

void StepIndicator::Unpacking(size_t i, const std::string& slug) {
  if (line_ == nullptr) return;
  const uint64_t size = counts_[i].done.load(std::memory_order_relaxed);
  const std::string text = prefix(i, slug) + unpacking(size);
  // What was shown a moment ago is about the download: a long unpacking must not leave it there.
  if (drawnWhileWaiting_ || size >= kLargeBody) {
    line_->Stage(text);
  } else {
    line_->Update(text);
  }
}

}  // namespace tarrow::cmd
