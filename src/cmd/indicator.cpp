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
    // Once the body is out, the rest is the instance's work: the line stays as it was.
    if (p.sendTotal == 0 || !line_->Due()) return;
    line_->Update(prefix_ + meter_->Text(p.sent, p.sendTotal));
  };
}

client::ProgressFn TransferIndicator::Download() {
  if (line_ == nullptr) return {};
  return [this](const client::TransferProgress& p) {
    if (!meter_) meter_.emplace("Downloading");
    received_ = p.received;
    if (!line_->Due()) return;
    line_->Update(prefix_ + meter_->Text(p.received, p.receiveTotal));
  };
}

std::function<void()> TransferIndicator::Unpacking() {
  if (line_ == nullptr) return {};
  return [this] { line_->Stage(prefix_ + "Unpacking " + utils::HumanBytes(received_)); };
}

}  // namespace tarrow::cmd
