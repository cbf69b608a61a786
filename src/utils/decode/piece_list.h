// A decoded body kept in the pieces it arrived in: growing it never moves what it holds, so it
// never needs room for two copies of itself, and it is read in place, across the pieces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::utils {

class PieceList {
 public:
  PieceList() = default;
  // The bytes as one piece.
  explicit PieceList(std::string whole);

  // Adds bytes at the end; an empty piece adds nothing.
  void Append(std::string&& piece);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<std::string>& pieces() const { return pieces_; }

  // The parts of bytes [at, at + n) in order, each in place in its piece; the range must lie
  // within size().
  template <typename F>
  void ForEachPart(size_t at, size_t n, F&& f) const {
    if (n == 0) return;
    for (size_t p = pieceAt(at); n > 0; ++p) {
      const std::string_view part = std::string_view(pieces_[p]).substr(at - starts_[p], n);
      f(part);
      at += part.size();
      n -= part.size();
    }
  }
  // Bytes [at, at + n): in place when they lie in one piece, otherwise gathered into scratch.
  std::string_view View(size_t at, size_t n, std::string& scratch) const;
  // Appends bytes [at, at + n) to out.
  void AppendTo(std::string& out, size_t at, size_t n) const;

 private:
  size_t pieceAt(size_t at) const;

  std::vector<std::string> pieces_;
  std::vector<size_t> starts_;  // where each piece starts
  size_t size_ = 0;
};

}  // namespace tarrow::utils
