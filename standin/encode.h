// The two transfer codings the stand-in serves bodies in, also used by the tests to make
// compressed bodies of their own.
#pragma once

#include <string>
#include <string_view>

namespace standin {

// Brotli at quality 6; throws std::runtime_error when the encoder fails.
std::string BrotliCompress(std::string_view in);

// One gzip member at level 6; throws std::runtime_error when the encoder fails.
std::string GzipCompress(std::string_view in);

}  // namespace standin
