// What a transfer has done so far, kept ready as the line that SIGINT or SIGTERM writes before the
// tool dies of it (utils/cleanup.h): how many functions reached the target, which ones, and which
// deploy was under way, so that an interrupted run can be resumed without guessing.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "utils/term/output.h"

namespace tarrow::cmd {

class TransferNote {
 public:
  // Armed at once: nothing is deployed yet. err is where the note goes, for how slugs are shown.
  explicit TransferNote(const std::ostream& err);
  ~TransferNote();
  TransferNote(const TransferNote&) = delete;
  TransferNote& operator=(const TransferNote&) = delete;

  // Step 3 begins, with this many deploys to make.
  void StepThree(size_t deploys);
  // The deploy of slug starts now.
  void Deploying(std::string_view slug);
  // It ended; ok when the target took the function. answeredSuccess: it failed after the target's
  // success status line (the answer broke off), so the target may hold it all the same.
  void Deployed(std::string_view slug, bool ok, bool answeredSuccess = false);

 private:
  void publish();

  utils::InstanceText shown_;
  bool stepThree_ = false;
  size_t deploys_ = 0;
  size_t deployed_ = 0;
  size_t mayBeThere_ = 0;              // failed after a success status
  std::string firstMaybe_;             // of those, as shown
  std::string first_, second_, last_;  // of the deployed, as shown
  std::string underWay_;               // as shown; empty: none
};

}  // namespace tarrow::cmd
