#include "utils/decode/decode.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "utils/base/text.h"

namespace tarrow::utils {

namespace {

// Decoded bytes go out in pieces of this size as they are produced, so that the extraction can
// take the first ones while the rest is still being decoded. A body's first pieces are smaller,
// each twice the one before from kFirstPiece on: a small body then takes a small piece, not a
// whole one with most of it spare.
constexpr size_t kPieceSize = size_t{1} << 20;
constexpr size_t kFirstPiece = size_t{16} << 10;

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
      piece_.resize(std::min(next_, maxSize_ - total_));
      next_ = std::min(next_ * 2, kPieceSize);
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
  size_t used_ = 0;            // bytes of piece_ holding output
  size_t total_ = 0;           // bytes produced in all
  size_t next_ = kFirstPiece;  // the size of the next piece
};

// ---- Brotli ----

// "PADDING_1" -> "padding 1"
std::string brotliErrorText(BrotliDecoderErrorCode code) {
  std::string s = BrotliDecoderErrorString(code);
  for (char& c : s) c = (c == '_') ? ' ' : utils::LowerASCII(c);
  return s;
}

// Brotli fed in pieces; the first failure is returned and the stream is not fed again.
class BrotliStream {
 public:
  explicit BrotliStream(PieceWriter& out)
      : out_(out),
        state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
               &BrotliDecoderDestroyInstance) {}

  Status Feed(std::string_view in) {
    if (!state_) return Error("brotli: cannot allocate the decoder");
    const auto* next = reinterpret_cast<const uint8_t*>(in.data());
    size_t available = in.size();
    for (;;) {
      if (done_) {
        if (available > 0) return Error("brotli: data after the end of the compressed stream");
        return {};
      }
      auto room = out_.Room();
      if (!room.ok()) return room.error();
      auto [at, size] = room.value();
      size_t left = size;
      auto* dest = reinterpret_cast<uint8_t*>(at);
      const BrotliDecoderResult r =
          BrotliDecoderDecompressStream(state_.get(), &available, &next, &left, &dest, nullptr);
      out_.Commit(size - left);
      switch (r) {
        case BROTLI_DECODER_RESULT_SUCCESS:
          done_ = true;
          continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
          if (left > 0) out_.Flush();  // never stall on a piece the decoder will not fill
          continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
          return {};
        case BROTLI_DECODER_RESULT_ERROR:
        default:
          return Error("brotli: corrupt input (" +
                       brotliErrorText(BrotliDecoderGetErrorCode(state_.get())) + ")");
      }
    }
  }

  Status Finish() {
    if (!state_) return Error("brotli: cannot allocate the decoder");
    if (!done_) return Error("unexpected EOF");
    out_.Flush();
    return {};
  }

 private:
  PieceWriter& out_;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state_;
  bool done_ = false;
};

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

// A failure of the gzip stream, without context: the caller knows which step it was in (the
// first member's header or what follows it).
struct GzipFailure {
  bool inHeader = false;
  Error error;
};

// gzip fed in pieces: members one after another, each header read whole first (a header's
// fields are gathered until it is complete), the deflate data inflated as it comes, the trailer
// checked.
class GzipStream {
 public:
  explicit GzipStream(PieceWriter& out) : out_(out) {}
  ~GzipStream() {
    if (zsOpen_) inflateEnd(&zs_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  std::optional<GzipFailure> Feed(std::string_view in) {
    std::string carried;  // what followed a header in pending
    while (!in.empty()) {
      if (step_ == Step::Header) {
        const size_t before = pending_.size();
        pending_.append(in);
        if (!headerMayEnd(before)) return std::nullopt;
        auto pos = readGzipHeader(pending_, 0);
        if (!pos.ok()) {
          if (pos.error().text() == "unexpected EOF") return std::nullopt;  // more to come
          return GzipFailure{first_, pos.error()};
        }
        carried = pending_.substr(pos.value());
        pending_.clear();
        lastNul_ = std::string::npos;
        in = carried;
        if (auto failed = startMember()) return failed;
      } else if (step_ == Step::Data) {
        auto used = inflateSome(in);
        if (!used.ok()) return GzipFailure{false, used.error()};
        in.remove_prefix(used.value());
      } else {
        const size_t take = std::min(8 - pending_.size(), in.size());
        pending_.append(in.substr(0, take));
        in.remove_prefix(take);
        if (pending_.size() < 8) continue;
        if (readLE32(pending_, 0) != static_cast<uint32_t>(crc_) ||
            readLE32(pending_, 4) != static_cast<uint32_t>(memberSize_ & 0xffffffffu)) {
          return GzipFailure{false, Error("gzip: invalid checksum")};
        }
        pending_.clear();
        step_ = Step::Header;
        first_ = false;
      }
    }
    return std::nullopt;
  }

  std::optional<GzipFailure> Finish() {
    if (step_ == Step::Header && pending_.empty() && !first_) {
      out_.Flush();  // the body ended between members
      return std::nullopt;
    }
    if (step_ == Step::Header) {
      auto pos = readGzipHeader(pending_, 0);
      return GzipFailure{first_, pos.ok() ? Error("unexpected EOF") : pos.error()};
    }
    return GzipFailure{false, Error("unexpected EOF")};
  }

 private:
  enum class Step { Header, Data, Trailer };

  // Whether the header gathered in pending may have ended with the bytes after `before`: a header
  // past its fixed part and extra field ends with the NUL of a name or comment and at most the two
  // bytes of its checksum, so a long one is not read again for every piece that brings no NUL.
  bool headerMayEnd(size_t before) {
    const size_t nul = pending_.find('\0', before);
    const size_t lastBefore = lastNul_;
    if (nul != std::string::npos) lastNul_ = pending_.rfind('\0');
    return pending_.size() <= kShortHeader || nul != std::string::npos ||
           (lastBefore != std::string::npos && before - lastBefore <= 3);
  }

  std::optional<GzipFailure> startMember() {
    const int r = zsOpen_ ? inflateReset(&zs_) : inflateInit2(&zs_, -MAX_WBITS);
    if (r != Z_OK) return GzipFailure{false, Error("flate: cannot allocate the decoder")};
    zsOpen_ = true;
    crc_ = crc32(0L, Z_NULL, 0);
    memberSize_ = 0;
    step_ = Step::Data;
    return std::nullopt;
  }

  // Inflates from in until it is used up or the member's data ends; returns the bytes taken.
  Result<size_t> inflateSome(std::string_view in) {
    const size_t given = std::min<size_t>(in.size(), 1u << 30);  // what zlib's counters hold
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(given);
    for (;;) {
      auto room = out_.Room();
      if (!room.ok()) return room.error();
      auto [at, size] = room.value();
      zs_.next_out = reinterpret_cast<Bytef*>(at);
      zs_.avail_out = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
      const uInt offered = zs_.avail_out;
      const int r = inflate(&zs_, Z_NO_FLUSH);
      const uInt produced = offered - zs_.avail_out;
      crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(at), produced);
      out_.Commit(produced);
      memberSize_ += produced;
      switch (r) {
        case Z_STREAM_END:
          step_ = Step::Trailer;
          return given - zs_.avail_in;  // the rest belongs to the trailer and beyond
        case Z_OK:
        case Z_BUF_ERROR:  // no progress without more input
          if (zs_.avail_in == 0 && zs_.avail_out > 0) return given;
          break;
        case Z_DATA_ERROR:
          return Error(std::string("flate: corrupt input") +
                       (zs_.msg != nullptr ? std::string(" (") + zs_.msg + ")" : ""));
        case Z_NEED_DICT:
          return Error("flate: corrupt input (preset dictionary)");
        case Z_MEM_ERROR:
          return Error("flate: out of memory");
        default:
          return Error("flate: decoder error " + std::to_string(r));
      }
    }
  }

  // The fixed part and the largest extra field: below this a header is read again each time.
  static constexpr size_t kShortHeader = 12 + 65535;

  PieceWriter& out_;
  Step step_ = Step::Header;
  bool first_ = true;    // the first member's header is still to be read
  std::string pending_;  // the header or trailer bytes gathered so far
  size_t lastNul_ = std::string::npos;
  z_stream zs_{};
  bool zsOpen_ = false;
  uLong crc_ = 0;
  uint64_t memberSize_ = 0;
};

}  // namespace

std::string ExceedsText(size_t maxSize) { return "decoded body exceeds " + sizeText(maxSize); }

struct BodyDecoder::Impl {
  enum class Coding { None, Brotli, Gzip };
  Impl(Coding c, PieceSink s, size_t maxSize) : coding(c), sink(std::move(s)), out(sink, maxSize) {}
  Coding coding;
  PieceSink sink;  // the caller's, kept here: the writer holds it by reference
  PieceWriter out;
  std::optional<BrotliStream> brotli;
  std::optional<GzipStream> gzip;
  Status failure;  // the first one; it sticks

  Status fail(Error e) {
    failure = e;
    return e;
  }
  Status wrapped(const std::optional<GzipFailure>& f) {
    if (!f) return {};
    return fail(f->error.Wrap(f->inHeader ? "failed to create gzip decompressor"
                                          : "failed to read response data"));
  }
};

BodyDecoder::BodyDecoder(const std::optional<std::string>& contentEncoding, PieceSink sink,
                         size_t maxSize) {
  using Coding = Impl::Coding;
  const Coding coding = contentEncoding == "br"     ? Coding::Brotli
                        : contentEncoding == "gzip" ? Coding::Gzip
                                                    : Coding::None;
  impl_ = std::make_unique<Impl>(coding, std::move(sink), maxSize);
  if (coding == Coding::Brotli) impl_->brotli.emplace(impl_->out);
  if (coding == Coding::Gzip) impl_->gzip.emplace(impl_->out);
}

BodyDecoder::~BodyDecoder() = default;

Status BodyDecoder::Feed(std::string_view bytes) {
  Impl& d = *impl_;
  if (!d.failure.ok()) return d.failure;
  if (d.gzip) return d.wrapped(d.gzip->Feed(bytes));
  if (d.brotli) {
    Status st = d.brotli->Feed(bytes);
    return st.ok() ? st : d.fail(st.error().Wrap("failed to read response data"));
  }
  // Not coded: the bytes are gathered into pieces as decoded ones are.
  while (!bytes.empty()) {
    auto room = d.out.Room();
    if (!room.ok()) return d.fail(room.error().Wrap("failed to read response data"));
    const size_t n = std::min(room.value().second, bytes.size());
    std::memcpy(room.value().first, bytes.data(), n);
    d.out.Commit(n);
    bytes.remove_prefix(n);
  }
  return {};
}

Status BodyDecoder::Finish() {
  Impl& d = *impl_;
  if (!d.failure.ok()) return d.failure;
  if (d.gzip) return d.wrapped(d.gzip->Finish());
  if (d.brotli) {
    Status st = d.brotli->Finish();
    return st.ok() ? st : d.fail(st.error().Wrap("failed to read response data"));
  }
  d.out.Flush();
  return {};
}

Status DecodeBodyInto(const std::optional<std::string>& contentEncoding, std::string body,
                      const PieceSink& sink, size_t maxSize) {
  if (contentEncoding != "br" && contentEncoding != "gzip") {
    if (!body.empty()) sink(std::move(body));  // handed on whole, without a copy
    return {};
  }
  BodyDecoder decoder(contentEncoding, sink, maxSize);
  if (Status st = decoder.Feed(body); !st.ok()) return st;
  return decoder.Finish();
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
  GzipStream gzip(writer);
  std::optional<GzipFailure> failed = gzip.Feed(body);
  if (!failed) failed = gzip.Finish();
  if (failed) return failed->error;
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
