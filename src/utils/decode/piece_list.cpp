/*
 * Stores a body as separate strings beside a sorted table of their start offsets, so a position is
 * found by binary search. Freed pieces form a prefix whose entries remain, which keeps indexes and
 * offsets valid. Copying and moving out share one routine that visits stretches by start offset,
 * and moving also advances the freed prefix behind it.
 */
#include "utils/decode/piece_list.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace tarrow::utils {

PieceList::PieceList(std::string whole) { Append(std::move(whole)); }

void PieceList::Append(std::string&& piece) {
  // Empty pieces would give two entries the same start.
  if (piece.empty()) return;
  starts_.push_back(size_);
  size_ += piece.size();
  held_ += piece.size();
  pieces_.push_back(std::move(piece));
}

size_t PieceList::FreeBefore(size_t at) {
  size_t freed = 0;
  for (; firstHeld_ < pieces_.size(); ++firstHeld_) {
    const size_t end = firstHeld_ + 1 < starts_.size() ? starts_[firstHeld_ + 1] : size_;
    if (end > at) break;
    freed += pieces_[firstHeld_].size();
    // Swapping with a temporary releases the buffer, whereas clear() would usually keep its
    // capacity.
    std::string().swap(pieces_[firstHeld_]);
  }
  held_ -= freed;
  return freed;
}

// The last piece starting at or before at: with starts 0 and 3, position 4 gives upper_bound 2,
// hence piece 1.
size_t PieceList::pieceAt(size_t at) const {
  const size_t p =
      static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) -
      1;
  // A freed piece reads as empty, which would never end a read across it.
  if (p < firstHeld_) throw std::logic_error("a freed piece of a body read");
  return p;
}

// The view lasts only until its piece is freed or scratch changes.
std::string_view PieceList::View(size_t at, size_t n, std::string& scratch) const {
  if (n == 0) return {};
  const size_t p = pieceAt(at);
  if (at - starts_[p] + n <= pieces_[p].size()) {
    return std::string_view(pieces_[p]).substr(at - starts_[p], n);
  }
  scratch.clear();
  AppendTo(scratch, at, n);
  return scratch;
}

void PieceList::AppendTo(std::string& out, size_t at, size_t n) const {
  out.reserve(out.size() + n);
  ForEachPart(at, n, [&](std::string_view part) { out.append(part); });
}

void PieceList::CopyOut(const std::vector<Stretch>& stretches, const CopySink& sink) const {
  copyOut(*this, nullptr, stretches, sink);
}

void PieceList::MoveOut(const std::vector<Stretch>& stretches, const CopySink& sink) {
  copyOut(*this, this, stretches, sink);
  // Also frees pieces after the last stretch, or all of them when there are no stretches.
  FreeBefore(size_);
}

void PieceList::copyOut(const PieceList& from, PieceList* toFree,
                        const std::vector<Stretch>& stretches, const CopySink& sink) {
  constexpr size_t kStep = size_t{64} << 10;
  std::vector<size_t> order(stretches.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Stable: stretches that start together are copied one after another, and their pieces go
  // with the last of them.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return stretches[a].at < stretches[b].at; });
  for (size_t k = 0; k < order.size(); ++k) {
    // Every stretch still to be copied starts here or later.
    const size_t keepFrom = k + 1 < order.size() ? stretches[order[k + 1]].at : from.size_;
    std::string copy;
    size_t at = stretches[order[k]].at;
    size_t n = stretches[order[k]].n;
    // Reserving the full length keeps the 64 KiB steps from reallocating the copy.
    copy.reserve(n);
    while (n > 0) {
      const size_t step = std::min(n, kStep);
      from.AppendTo(copy, at, step);
      at += step;
      n -= step;
      // For stretches [0, 10) and [4, 8), keepFrom is 4 during the first copy, so pieces ending
      // past 4 survive for the second.
      if (toFree != nullptr) toFree->FreeBefore(std::min(at, keepFrom));
    }
    sink(order[k], std::move(copy));
  }
}

}  // namespace tarrow::utils
