/*
 * Compresses a whole buffer in memory in one call, as Brotli or as gzip. Both functions allocate
 * the output for the worst case, let the encoder fill it and then cut the string to the size
 * really written. They keep no state between calls.
 */
#include "encode.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <stdexcept>

namespace standin {

std::string BrotliCompress(std::string_view in) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  // The library returns 0 when the bound does not fit in size_t; the input size plus some room is
  // used instead.
  if (size == 0) size = in.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(6, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string GzipCompress(std::string_view in) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer and not its own zlib
  // wrapper.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip compression failed");
  }
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&zs, Z_FINISH);
  // total_out is read before deflateEnd, and the result is checked only after it, so the encoder's
  // memory is released on the failing path too.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (r != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
  return out;
}

}  // namespace standin
