// Reading bundles without Deno: the files the extraction script would print for a bundle, taken
// straight from its bytes wherever that answer is certain. Everything else (a bundle the pinned
// reader refuses, fails on or reads in a way not checked here) is left to the script and Deno.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace tarrow::bundle {

// The largest bundle read here, and the most text its files may add up to: sizes checked against
// the pinned reader, far below its wasm memory and the runtime's longest string.
inline constexpr size_t kMaxBuiltInBundle = size_t{64} << 20;
// The most header entries the built-in reader takes: far above any function's module graph, and
// low enough that a header of millions of tiny entries costs neither time nor memory before it is
// left to Deno.
inline constexpr size_t kMaxBuiltInEntries = 50000;

// The reader's answer: the files, or why the bundle goes to Deno.
struct BuiltInReading {
  std::optional<std::vector<model::DownloadedFile>> files;
  std::string_view declined;  // a fixed phrase, set when files is not
};

// The files the script prints for the bundle, in its order, with the names it derives and the
// sources as text, or nullopt (and the reason) when the bundle is left to Deno. The bytes are read
// in place; each file's text is copied once, into its record.
BuiltInReading ReadEszipExplained(std::string_view bundle);

inline std::optional<std::vector<model::DownloadedFile>> ReadEszip(std::string_view bundle) {
  return ReadEszipExplained(bundle).files;
}

}  // namespace tarrow::bundle
