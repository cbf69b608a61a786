// The text rules of the bundle reader: UTF-8 as the pinned reader and the runtime check it, the
// version marker's number as the script reads it, and npm names of the plain form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarrow::bundle {

// Valid UTF-8 by the rules both the reader (Rust's str) and the runtime's strict decoder apply:
// shortest forms only, no surrogates, nothing above U+10FFFF.
bool ValidUtf8(std::string_view s);

// The same check over text that comes in parts, a sequence possibly split between two of them.
class Utf8Check {
 public:
  void Feed(std::string_view part);
  // Whether everything fed was valid UTF-8 and ended with a whole sequence.
  bool Valid() const { return ok_ && carry_.empty(); }

 private:
  std::string carry_;  // the start of a sequence that the next part completes
  bool ok_ = true;
};

// parseInt(text, 10) >= 2 (NaN counting as 0), for valid UTF-8 text: white space, a sign, then
// ASCII digits.
bool VersionTwoOrMore(std::string_view text);

// An npm package name of the plain kind: lower-case letters, digits and inner "-", "." or "_",
// with an optional "@scope/" in front.
bool PlainPackageName(std::string_view name);

// "name@1.2.3": a plain name and an exact version of three plain numbers; the form the pinned
// reader was checked with, both as a package id and as a requirement.
bool PlainPackageId(std::string_view id);

}  // namespace tarrow::bundle
