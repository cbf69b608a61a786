// The progress line of one transfer, for the commands that move bodies: the callbacks that the
// HTTP layer and the download client call, turned into texts on the context's progress line.
// With no progress line in the context every callback is empty, so nothing is measured at all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/http.h"
#include "utils/context.h"
#include "utils/progress.h"

namespace tarrow::cmd {

class TransferIndicator {
 public:
  // prefix stands before every text, e.g. "Function 2 of 5 (hello) · ".
  explicit TransferIndicator(utils::Context& ctx, std::string prefix = "");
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
  std::string prefix_;
  std::optional<utils::TransferMeter> meter_;
  uint64_t received_ = 0;
  bool sentAll_ = false;
};

}  // namespace tarrow::cmd
