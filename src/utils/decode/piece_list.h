// A decoded body kept in the pieces it arrived in: growing it never moves what it holds, so it
// never needs room for two copies of itself, and it is read in place, across the pieces.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::utils {

class PieceList {
 public:
  // Bytes [at, at + n).
  struct Stretch {
    size_t at = 0;
    size_t n = 0;
  };

  PieceList() = default;
  // The bytes as one piece.
  explicit PieceList(std::string whole);

  // Adds bytes at the end; an empty piece adds nothing.
  void Append(std::string&& piece);

  // Bytes appended so far, those let go of included: positions stay where they were.
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The bytes the pieces still hold.
  size_t held() const { return held_; }
  const std::vector<std::string>& pieces() const { return pieces_; }

  // Lets go of every piece that ends at or before at, giving its memory back; the pieces' places
  // stay, empty, so that later positions mean what they did. Bytes before at are never read
  // again. Returns the bytes freed.
  size_t FreeBefore(size_t at);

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

  // Gets each stretch's copy (its index among the stretches, its bytes) once it is made.
  using CopySink = std::function<void(size_t index, std::string&& copy)>;
  // Each stretch's bytes as a string of its own (of that capacity), the stretches taken in the
  // order they start; they may overlap.
  void CopyOut(const std::vector<Stretch>& stretches, const CopySink& sink) const;
  // The same, letting go of the pieces as it goes: each piece is freed as soon as it lies wholly
  // before both the bytes copied so far and the start of every stretch still to be copied. For
  // stretches that do not overlap, the copies made and the pieces left together hold at most one
  // piece and 64 KiB more than the pieces did. Everything is freed by the end.
  void MoveOut(const std::vector<Stretch>& stretches, const CopySink& sink);

 private:
  size_t pieceAt(size_t at) const;
  static void copyOut(const PieceList& from, PieceList* toFree,
                      const std::vector<Stretch>& stretches, const CopySink& sink);

  std::vector<std::string> pieces_;
  std::vector<size_t> starts_;  // where each piece starts
  size_t size_ = 0;
  size_t held_ = 0;
  size_t firstHeld_ = 0;  // the pieces before it are freed
};

}  // namespace tarrow::utils
