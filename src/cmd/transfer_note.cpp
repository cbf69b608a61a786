#include "cmd/transfer_note.h"

#include "utils/base/cleanup.h"

namespace tarrow::cmd {

namespace {

// A slug is cut to this many bytes in the note, so that a few long ones still fit its buffer.
constexpr size_t kShownSlug = 80;

std::string cut(std::string s) {
  if (s.size() <= kShownSlug) return s;
  size_t at = kShownSlug;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  s.resize(at);
  return s + "…";
}

}  // namespace

TransferNote::TransferNote(const std::ostream& err) : shown_(err) { publish(); }

TransferNote::~TransferNote() { utils::ClearSignalNote(); }

void TransferNote::StepThree(size_t deploys) {
  stepThree_ = true;
  deploys_ = deploys;
  publish();
}

void TransferNote::Deploying(std::string_view slug) {
  underWay_ = cut(shown_.Field(slug));
  publish();
}

void TransferNote::Deployed(std::string_view slug, bool ok, bool answeredSuccess) {
  underWay_.clear();
  if (!ok && answeredSuccess && mayBeThere_++ == 0) firstMaybe_ = cut(shown_.Field(slug));
  if (ok) {
    std::string name = cut(shown_.Field(slug));
    if (deployed_ == 0) first_ = name;
    if (deployed_ == 1) second_ = name;
    last_ = std::move(name);
    ++deployed_;
  }
  publish();
}

void TransferNote::publish() {
  if (!stepThree_) {
    utils::SetSignalNote(
        "⚠️  Interrupted before any deploy: no function was deployed to the target\n");
    return;
  }
  std::string text = "⚠️  Interrupted: " + std::to_string(deployed_) + " of " +
                     std::to_string(deploys_) + " function(s) deployed to the target";
  if (deployed_ == 1) {
    text += " (" + first_ + ")";
  } else if (deployed_ == 2) {
    text += " (" + first_ + ", " + last_ + ")";
  } else if (deployed_ == 3) {
    text += " (" + first_ + ", " + second_ + ", " + last_ + ")";
  } else if (deployed_ > 3) {
    text += " (first " + first_ + ", last " + last_ + ")";
  }
  if (mayBeThere_ == 1) {
    text +=
        "; 1 more may be there (" + firstMaybe_ + ": it failed after the target's success status)";
  } else if (mayBeThere_ > 1) {
    text += "; " + std::to_string(mayBeThere_) + " more may be there (first " + firstMaybe_ +
            "; they failed after the target's success status)";
  }
  if (underWay_.empty()) {
    text += "; no deploy was under way\n";
  } else {
    text +=
        "; the deploy of " + underWay_ + " was under way, and the target may or may not have it\n";
  }
  utils::SetSignalNote(text);
}

}  // namespace tarrow::cmd
