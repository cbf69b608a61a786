#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "utils/base/text.h"

namespace tarrow::utils {
namespace {

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a b \t", "a b"},
      {"\r\nKEY=v\r", "KEY=v"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // U+00A0 and U+3000
      {"\xE2\x80\xA8x\xE2\x80\x8A", "x"},  // U+2028 and U+200A
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is not white space
      {"\xFFx \xFF", "\xFFx \xFF"},        // invalid bytes stop the trim
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << Quote(c.in);
}

TEST(ParseDecimal, DigitsAloneWithin64Bits) {
  struct Case {
    std::string in;
    std::optional<uint64_t> want;
  } cases[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // one past 64 bits
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {"5s", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {std::string("5\0", 2), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.in), c.want) << Quote(c.in);
}

TEST(Quote, GoStyleEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"lst", "\"lst\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\x01\x7f", "\"\\n\\t\\x01\\x7f\""},
      {"h\xC3\xA9", "\"h\xC3\xA9\""},
      {"\xFF", "\"\\xff\""},
      {"\xC2\x85", "\"\\u0085\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
  EXPECT_EQ(QuoteChar('x'), "'x'");
  EXPECT_EQ(QuoteChar('\''), "'\\''");
}

TEST(Runes, CountAndSplit) {
  EXPECT_EQ(RuneCount("NAME"), 4u);
  EXPECT_EQ(RuneCount("\xE2\x94\x81\xE2\x94\x81"), 2u);
  EXPECT_EQ(RuneCount("\xFF\xFE"), 2u);
  EXPECT_EQ(Split("a=b=c", '='), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(Split("", '\n'), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace tarrow::utils

namespace tarrow::utils {
namespace {

TEST(CaretNotation, ControlsShownOthersKept) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain ✅ text\twith tab\n", "plain ✅ text\twith tab\n"},
      {"A\x1b[2J\x1b[H", "A^[[2J^[[H"},
      {"\x1b]0;TITLE\x07", "^[]0;TITLE^G"},
      {std::string("\0\r\x1f\x7f", 4), "^@^M^_^?"},
      {"\xc2\x9b"
       "31m",
       "M-^[31m"},                                       // U+009B, CSI as one character
      {"\xc2\x80\xc2\x9f\xc2\xa0", "M-^@M-^_\xc2\xa0"},  // the C1 range and no further
      {"\x9b"
       "31m",
       "M-^[31m"},               // a lone C1 byte
      {"ā 😀 \xff", "ā 😀 \xff"},  // continuation bytes of real characters
      // Bidirectional controls and the other invisible format characters, by code point.
      {"\u202a\u202e\u2066\u2069", "<U+202A><U+202E><U+2066><U+2069>"},
      {"a\u200bb\ufeff\U000e0001", "a<U+200B>b<U+FEFF><U+E0001>"},
      {"e\u0301 \u200f", "e\u0301 <U+200F>"},  // a combining mark is no format character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CaretNotation(c.in), c.want) << c.in;
    EXPECT_EQ(HasControls(c.in) || CaretNotation(c.in) == c.in, true);
  }
}

// A one-line field shows its line breaks and tabs as well, which would forge rows or columns.
TEST(CaretNotation, OneLineFieldsShowLineBreaksAndTabs) {
  EXPECT_EQ(CaretNotation("a\nb\tc\r\u202e", Reach::OneLine), "a^Jb^Ic^M<U+202E>");
  EXPECT_EQ(CaretNotation("a\nb\tc", Reach::Lines), "a\nb\tc");
  EXPECT_FALSE(HasControls("a\nb\tc"));
  EXPECT_TRUE(HasControls("a\nb", Reach::OneLine));
  EXPECT_TRUE(HasControls("a\u200b"));
}

}  // namespace
}  // namespace tarrow::utils
