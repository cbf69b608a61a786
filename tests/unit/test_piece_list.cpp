// A decoded body kept in pieces: stretches copied out of it, and the pieces let go of as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "utils/decode/piece_list.h"

namespace tarrow::utils {
namespace {

using Stretches = std::vector<PieceList::Stretch>;

// Bytes that differ from place to place, so that a copy from the wrong place shows.
std::string patterned(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

TEST(PieceList, FreeBeforeLetsGoOfWholePiecesOnly) {
  PieceList list;
  for (const char* p : {"abc", "defg", "hijkl"}) list.Append(p);
  EXPECT_EQ(list.FreeBefore(6), 3u);  // "defg" ends at 7: kept
  EXPECT_EQ(list.held(), 9u);
  EXPECT_EQ(list.size(), 12u);
  std::string scratch;
  EXPECT_EQ(list.View(5, 4, scratch), "fghi");
  EXPECT_EQ(list.FreeBefore(12), 9u);
  EXPECT_EQ(list.held(), 0u);
  list.Append("mn");
  EXPECT_EQ(list.View(12, 2, scratch), "mn");
}

// Each copy is the stretch's bytes, given in the order the stretches start; and at each copy
// given out, the copies so far and the pieces still held together stay within the body, one
// piece and a step of 64 KiB (beside the bytes copied that a later stretch keeps), so the pieces
// went as they were copied, a stretch over many pieces included.
TEST(PieceList, MoveOutFreesPiecesAsItCopies) {
  constexpr size_t kPiece = size_t{256} << 10;
  const std::string body = patterned(size_t{8} << 20);
  struct Case {
    const char* name;
    Stretches stretches;
    size_t kept;  // bytes copied whose pieces a later stretch keeps
  };
  const size_t mib = size_t{1} << 20;
  const Case cases[] = {
      {"one over nearly all", {{100, body.size() - 200}}, 0},
      {"out of order", {{5 * mib, 3 * mib}, {0, mib}, {mib + 7, 3 * mib}, {4 * mib + 9, 1000}}, 0},
      {"one start for several, and empty ones",
       {{2 * mib, 2 * mib}, {0, 0}, {0, mib}, {2 * mib, 2 * mib}, {7 * mib, 0}, {2 * mib, 2 * mib}},
       4 * mib},
      {"overlapping", {{0, 4 * mib}, {mib, 10}, {3 * mib, 2 * mib}}, 3 * mib + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PieceList list;
    for (size_t at = 0; at < body.size(); at += kPiece) list.Append(body.substr(at, kPiece));
    std::vector<size_t> given;
    size_t copied = 0;
    list.MoveOut(c.stretches, [&](size_t i, std::string&& copy) {
      ASSERT_LT(i, c.stretches.size());
      EXPECT_TRUE(copy == body.substr(c.stretches[i].at, c.stretches[i].n));
      EXPECT_EQ(copy.capacity(), std::max(copy.size(), std::string().capacity()));
      copied += copy.size();
      EXPECT_LE(list.held() + copied, body.size() + kPiece + (size_t{64} << 10) + c.kept);
      given.push_back(i);
    });
    EXPECT_EQ(list.held(), 0u);
    EXPECT_EQ(list.size(), body.size());
    ASSERT_EQ(given.size(), c.stretches.size());
    EXPECT_TRUE(std::is_sorted(given.begin(), given.end(), [&](size_t a, size_t b) {
      return c.stretches[a].at < c.stretches[b].at;
    }));
  }
}

}  // namespace
}  // namespace tarrow::utils
