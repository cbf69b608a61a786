#include "cmd/indicator.h"

#include <utility>

namespace tarrow::cmd {

TransferIndicator::TransferIndicator(utils::Context& ctx, std::string prefix)
    : line_(ctx.progress), prefix_(std::move(prefix)) {}

TransferIndicator::~TransferIndicator() {
  if (line_ != nullptr) line_->Erase();
}

client::ProgressFn TransferIndicator::Upload() {
  if (line_ == nullptr) return {};
  return [this](const client::TransferProgress& p) {
    if (!meter_) meter_.emplace("Uploading");
    if (p.sendTotal == 0 || sentAll_) return;
    if (p.sent >= p.sendTotal) {
      // The rest is the instance's work; a rate that only falls from here on would mislead.
      sentAll_ = true;
      line_->Stage(prefix_ + "Uploaded " + utils::HumanBytes(p.sendTotal) +
                   ", waiting for the answer");
      return;
    }
    if (line_->Due()) line_->Update(prefix_ + meter_->Text(p.sent, p.sendTotal));
  };
}

client::ProgressFn TransferIndicator::Download() {
  if (line_ == nullptr) return {};
  return [this](const client::TransferProgress& p) {
    received_ = p.received;
    if (!line_->Due()) return;
    if (p.received == 0) {
      line_->Update(prefix_ + "Waiting for the answer");
      return;
    }
    // The rate counts from the first byte: the instance's time to answer is not the network's.
    if (!meter_) meter_.emplace("Downloading");
    line_->Update(prefix_ + meter_->Text(p.received, p.receiveTotal));
  };
}

std::function<void()> TransferIndicator::Unpacking() {
  if (line_ == nullptr) return {};
  return [this] { line_->Stage(prefix_ + "Unpacking " + utils::HumanBytes(received_)); };
}

}  // namespace tarrow::cmd
