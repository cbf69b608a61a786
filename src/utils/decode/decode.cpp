#include "utils/decode/decode.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "utils/base/text.h"

namespace tarrow::utils {

namespace {

// Decoded bytes go out in pieces of this size as they are produced, so that the extraction can
// take the first ones while the rest is still being decoded.
constexpr size_t kPieceSize = size_t{1} << 20;

// "2 GiB", "1 MiB", "1000 bytes": the cap as the error names it.
std::string sizeText(size_t bytes) {
  if (bytes >= (size_t{1} << 30) && bytes % (size_t{1} << 30) == 0) {
    return std::to_string(bytes >> 30) + " GiB";
  }
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

// Collects decoded bytes into pieces, handing each to the sink once it is full (and the last one
// on Flush), and refuses to grow past its cap.
class PieceWriter {
 public:
  PieceWriter(const PieceSink& sink, size_t maxSize) : sink_(sink), maxSize_(maxSize) {}

  // Free space at the end of the current piece, at least one byte; fails once the limit is
  // reached.
  Result<std::pair<char*, size_t>> Room() {
    if (used_ == piece_.size()) {
      Flush();
      if (total_ >= maxSize_) return Error(ExceedsText(maxSize_));
      piece_.resize(std::min(kPieceSize, maxSize_ - total_));
    }
    return std::pair{piece_.data() + used_, piece_.size() - used_};
  }
  // n bytes were written at the start of the room Room gave.
  void Commit(size_t n) {
    used_ += n;
    total_ += n;
  }
  void Flush() {
    if (used_ > 0) {
      piece_.resize(used_);
      sink_(std::move(piece_));
    }
    piece_.clear();
    used_ = 0;
  }

 private:
  const PieceSink& sink_;
  const size_t maxSize_;
  std::string piece_;
  size_t used_ = 0;   // bytes of piece_ holding output
  size_t total_ = 0;  // bytes produced in all
};

// ---- Brotli ----

// "PADDING_1" -> "padding 1"
std::string brotliErrorText(BrotliDecoderErrorCode code) {
  std::string s = BrotliDecoderErrorString(code);
  for (char& c : s) c = (c == '_') ? ' ' : utils::LowerASCII(c);
  return s;
}

Status decodeBrotli(std::string_view body, PieceWriter& out) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return Error("brotli: cannot allocate the decoder");
  const auto* next = reinterpret_cast<const uint8_t*>(body.data());
  size_t available = body.size();
  for (;;) {
    auto room = out.Room();
    if (!room.ok()) return room.error();
    auto [at, size] = room.value();
    size_t left = size;
    auto* dest = reinterpret_cast<uint8_t*>(at);
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &available, &next, &left, &dest, nullptr);
    out.Commit(size - left);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available > 0) return Error("brotli: data after the end of the compressed stream");
        out.Flush();
        return {};
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        if (left > 0) out.Flush();  // never stall on a piece the decoder will not fill
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return Error("unexpected EOF");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return Error("brotli: corrupt input (" +
                     brotliErrorText(BrotliDecoderGetErrorCode(state.get())) + ")");
    }
  }
}

// ---- gzip ----

// Reads the member header at pos (RFC 1952) and returns the position of the compressed data.
// No bytes at all is "EOF" (the body ended between members), too few "unexpected EOF".
Result<size_t> readGzipHeader(std::string_view in, size_t pos) {
  constexpr uint8_t kText = 1, kHeaderCRC = 2, kExtra = 4, kName = 8, kComment = 16;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(in[i]); };
  if (pos >= in.size()) return Error("EOF");
  const size_t start = pos;
  if (in.size() - pos < 10) return Error("unexpected EOF");
  if (byte(pos) != 0x1f || byte(pos + 1) != 0x8b || byte(pos + 2) != 8) {
    return Error("gzip: invalid header");
  }
  const uint8_t flags = byte(pos + 3);
  if ((flags & ~(kText | kHeaderCRC | kExtra | kName | kComment)) != 0) {
    return Error("gzip: invalid header");
  }
  pos += 10;
  if (flags & kExtra) {
    if (in.size() - pos < 2) return Error("unexpected EOF");
    const size_t len = byte(pos) | static_cast<size_t>(byte(pos + 1)) << 8;
    pos += 2;
    if (in.size() - pos < len) return Error("unexpected EOF");
    pos += len;
  }
  for (uint8_t field : {kName, kComment}) {
    if (!(flags & field)) continue;
    const size_t end = in.find('\0', pos);
    if (end == std::string_view::npos) return Error("unexpected EOF");
    pos = end + 1;
  }
  if (flags & kHeaderCRC) {
    if (in.size() - pos < 2) return Error("unexpected EOF");
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(in.data() + start),
                            static_cast<uInt>(pos - start));
    const unsigned stored = byte(pos) | static_cast<unsigned>(byte(pos + 1)) << 8;
    if ((crc & 0xffff) != stored) return Error("gzip: invalid header");
    pos += 2;
  }
  return pos;
}

uint32_t readLE32(std::string_view in, size_t pos) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(in[pos + static_cast<size_t>(i)]);
  return v;
}

// Inflates the deflate data of one member starting at pos into out, and checks the trailer.
// Returns the position after the member.
Result<size_t> inflateMember(std::string_view in, size_t pos, PieceWriter& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Error("flate: cannot allocate the decoder");
  struct Closer {
    z_stream& z;
    ~Closer() { inflateEnd(&z); }
  } closer{zs};

  uint64_t memberSize = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    auto room = out.Room();
    if (!room.ok()) return room.error();
    // Input in pieces zlib's counters can hold.
    if (zs.avail_in == 0) {
      const size_t chunk = std::min<size_t>(in.size() - pos, 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
      zs.avail_in = static_cast<uInt>(chunk);
      pos += chunk;
    }
    auto [at, size] = room.value();
    zs.next_out = reinterpret_cast<Bytef*>(at);
    zs.avail_out = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    const uInt offered = zs.avail_out;
    r = inflate(&zs, Z_NO_FLUSH);
    const uInt produced = offered - zs.avail_out;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(at), produced);
    out.Commit(produced);
    memberSize += produced;
    switch (r) {
      case Z_OK:
      case Z_STREAM_END:
        break;
      case Z_BUF_ERROR:  // no progress possible: the input has run out
        if (zs.avail_in == 0 && pos == in.size()) return Error("unexpected EOF");
        break;
      case Z_DATA_ERROR:
        return Error(std::string("flate: corrupt input") +
                     (zs.msg != nullptr ? std::string(" (") + zs.msg + ")" : ""));
      case Z_NEED_DICT:
        return Error("flate: corrupt input (preset dictionary)");
      case Z_MEM_ERROR:
        return Error("flate: out of memory");
      default:
        return Error("flate: decoder error " + std::to_string(r));
    }
  }
  pos -= zs.avail_in;  // what inflate did not take belongs to the trailer and beyond
  if (in.size() - pos < 8) return Error("unexpected EOF");
  const uint32_t size = static_cast<uint32_t>(memberSize & 0xffffffffu);
  if (readLE32(in, pos) != static_cast<uint32_t>(crc) || readLE32(in, pos + 4) != size) {
    return Error("gzip: invalid checksum");
  }
  return pos + 8;
}

// Without context: the caller knows which step it was in (the first header or the stream).
struct GzipFailure {
  bool inHeader = false;
  Error error;
};

std::optional<GzipFailure> gunzip(std::string_view body, PieceWriter& out) {
  auto pos = readGzipHeader(body, 0);
  if (!pos.ok()) return GzipFailure{true, pos.error()};
  size_t at = pos.value();
  for (;;) {
    auto end = inflateMember(body, at, out);
    if (!end.ok()) return GzipFailure{false, end.error()};
    if (end.value() == body.size()) {
      out.Flush();
      return std::nullopt;
    }
    auto next = readGzipHeader(body, end.value());
    if (!next.ok()) return GzipFailure{false, next.error()};
    at = next.value();
  }
}

Status decodeGzip(std::string_view body, PieceWriter& out) {
  auto failed = gunzip(body, out);
  if (!failed) return {};
  return failed->error.Wrap(failed->inHeader ? "failed to create gzip decompressor"
                                             : "failed to read response data");
}

}  // namespace

std::string ExceedsText(size_t maxSize) { return "decoded body exceeds " + sizeText(maxSize); }

Status DecodeBodyInto(const std::optional<std::string>& contentEncoding, std::string body,
                      const PieceSink& sink, size_t maxSize) {
  PieceWriter out(sink, maxSize);
  if (contentEncoding == "br") {
    Status st = decodeBrotli(body, out);
    if (!st.ok()) return st.error().Wrap("failed to read response data");
    return {};
  }
  if (contentEncoding == "gzip") return decodeGzip(body, out);
  if (!body.empty()) sink(std::move(body));
  return {};
}

namespace {

// A sink that gathers the pieces into out (the first one taken over without a copy).
PieceSink appendTo(std::string& out) {
  return [&out](std::string&& piece) {
    if (out.empty()) {
      out = std::move(piece);
    } else {
      out += piece;
    }
  };
}

}  // namespace

Result<std::string> Gunzip(std::string_view body, size_t maxSize,
                           const std::function<void(size_t)>& charge) {
  std::string out;
  const PieceSink gather = appendTo(out);
  const PieceSink append = !charge ? gather : PieceSink([&](std::string&& piece) {
    charge(piece.size());
    gather(std::move(piece));
  });
  PieceWriter writer(append, maxSize);
  if (auto failed = gunzip(body, writer)) return failed->error;
  return out;
}

Result<std::string> DecodeBody(const std::optional<std::string>& contentEncoding, std::string body,
                               size_t maxSize) {
  std::string out;
  const PieceSink append = appendTo(out);
  Status st = DecodeBodyInto(contentEncoding, std::move(body), append, maxSize);
  if (!st.ok()) return st.error();
  return out;
}

}  // namespace tarrow::utils
