// Reading bundles without Deno: the files the extraction script would print for a bundle, taken
// straight from its bytes wherever that answer is certain. Everything else (a bundle the pinned
// reader refuses, fails on or reads in a way not checked here) is left to the script and Deno.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.h"
#include "utils/decode/piece_list.h"

namespace tarrow::bundle {

// The most the files may add up to beyond the bundle's own size, their text and each one's record:
// redirects let one source be the text of many files, and a bundle whose files would take more
// than that is left to Deno.
inline constexpr size_t kMaxTextBeyondBundle = size_t{64} << 20;

// The reader's answer: the files, or why the bundle goes to Deno.
struct BuiltInReading {
  std::optional<std::vector<model::DownloadedFile>> files;
  std::string_view declined;  // a fixed phrase, set when files is not
};

// The files the script prints for the bundle, in its order, with the names it derives and the
// sources as text (a Wasm module's bytes as they are, text or not), or nullopt (and the reason)
// when the bundle is left to Deno. Everything that may decline the bundle is decided before any
// text is copied. The bytes are read in place, across the pieces; each file's text is copied once,
// into its record, and beyond that only what lies across two pieces of the header, the npm section
// or a digest is copied. The reader's own bookkeeping is at most 68 bytes for each entry of the
// header.
BuiltInReading ReadEszipExplained(const utils::PieceList& bundle);
// The same, freeing the bundle's pieces as the files are copied out: the texts are copied in the
// order they lie in the bundle, and each piece goes as soon as no text still to be copied needs it,
// so that the bundle and its files together hold little more than the bundle did. A bundle that
// is read is left empty (its size() unchanged, nothing held); one that is declined is left whole.
BuiltInReading ReadEszipExplained(utils::PieceList&& bundle);
// The same for a bundle in one piece (copied first).
BuiltInReading ReadEszipExplained(std::string_view bundle);

inline std::optional<std::vector<model::DownloadedFile>> ReadEszip(const utils::PieceList& bundle) {
  return ReadEszipExplained(bundle).files;
}
inline std::optional<std::vector<model::DownloadedFile>> ReadEszip(utils::PieceList&& bundle) {
  return ReadEszipExplained(std::move(bundle)).files;
}
inline std::optional<std::vector<model::DownloadedFile>> ReadEszip(std::string_view bundle) {
  return ReadEszipExplained(bundle).files;
}

}  // namespace tarrow::bundle
