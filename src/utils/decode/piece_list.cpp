#include "utils/decode/piece_list.h"

#include <algorithm>
#include <utility>

namespace tarrow::utils {

PieceList::PieceList(std::string whole) { Append(std::move(whole)); }

void PieceList::Append(std::string&& piece) {
  if (piece.empty()) return;
  starts_.push_back(size_);
  size_ += piece.size();
  pieces_.push_back(std::move(piece));
}

size_t PieceList::pieceAt(size_t at) const {
  return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) -
                             starts_.begin()) -
         1;
}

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

}  // namespace tarrow::utils
