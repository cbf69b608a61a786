// Small text helpers shared by the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::utils {

// Removes Unicode white space (spaces, tabs, CR, LF, VT, FF, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both ends.
std::string_view TrimSpace(std::string_view s);

// The ASCII letters A-Z lowered; every other byte, UTF-8 included, is left as it is.
inline char LowerASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal when they differ only in the case of ASCII letters (header names, JSON member names).
bool EqualFoldASCII(std::string_view a, std::string_view b);

// The number that text writes in decimal digits and nothing else (no sign, space, point or
// unit; leading zeros are fine); nullopt for any other text, the empty one and a number beyond
// 64 bits included.
std::optional<uint64_t> ParseDecimal(std::string_view text);

// Splits at every occurrence of sep (a single byte); n separators give n+1 pieces.
std::vector<std::string_view> Split(std::string_view s, char sep);

// The text in double quotes with Go-style escapes (\n, \t, \", \\, \xNN for bytes that are not
// UTF-8, \u00NN for other control characters), as the framework's messages show values.
std::string Quote(std::string_view s);

// One character in single quotes, as in "unknown shorthand flag: 'x' in -x".
std::string QuoteChar(char c);

// Decodes one UTF-8 sequence at s[i]; returns the code point and sets len to the bytes used.
// An invalid or truncated sequence yields 0xFFFD with len 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t& len);

// Appends the UTF-8 encoding of r.
void AppendRune(std::string& out, char32_t r);

// Number of code points (invalid bytes count one each).
size_t RuneCount(std::string_view s);

// The columns a code point takes on a terminal, from the Unicode tables: 0 for combining marks,
// format characters (U+200B) and controls, 2 for wide ones (CJK, most emoji), 1 otherwise (the
// replacement character that stands for an invalid byte included).
size_t RuneColumns(char32_t r);

// Whether a code point is a control (C0, DEL, C1) or a format character (Unicode category Cf:
// the bidirectional controls U+202A..U+202E and U+2066..U+2069, U+200B and the other invisible
// ones): a terminal obeys the first kind and shows the second as nothing, or reorders the text
// around it.
bool IsControlOrFormat(char32_t r);

// How far a text from an instance may reach on the screen: Lines for an answer body or a message
// (its line feeds and tabs pass), OneLine for a field shown on one line or in one table cell (a
// slug, a name, a file name), whose line feeds and tabs would forge lines or columns.
enum class Reach { Lines, OneLine };

// Text that came from an instance, made safe for a terminal: each C0 control character other
// than line feed and tab (all of them for OneLine) is shown in caret notation ("\x1b" reads "^[",
// "\r" reads "^M"), DEL as "^?", and each C1 control (U+0080..U+009F, or such a byte on its own
// outside a UTF-8 sequence) as "M-" and the caret form of the byte less 0x80 ("\u009b" reads
// "M-^["); a format character is named by its code point ("<U+202E>"). Everything else, invalid
// UTF-8 included, is unchanged.
std::string CaretNotation(std::string_view s, Reach reach = Reach::Lines);
// Whether CaretNotation would change s.
bool HasControls(std::string_view s, Reach reach = Reach::Lines);

}  // namespace tarrow::utils
