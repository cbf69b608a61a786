// Undoing the transfer coding of a body.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "encode.h"
#include "utils/decode/decode.h"
#include "utils/decode/decode_thread.h"

namespace tarrow::utils {
namespace {

std::string Brotli(std::string_view in) { return standin::BrotliCompress(in); }
std::string Gzip(std::string_view in) { return standin::GzipCompress(in); }

// A gzip member with header fields set (FTEXT, FEXTRA, FNAME, FCOMMENT, FHCRC).
std::string GzipWithFields(const std::string& in) {
  const std::string plain = Gzip(in);
  std::string header("\x1f\x8b\x08\x1f\0\0\0\0\0\x03", 10);
  header += std::string("\x03\x00xyz", 5);
  header += std::string("name.bin\0comment\0", 17);
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
  header += static_cast<char>(crc & 0xff);
  header += static_cast<char>((crc >> 8) & 0xff);
  return header + plain.substr(10);
}

struct Case {
  std::string name;
  std::optional<std::string> encoding;
  std::string body;
  std::string want;   // the decoded bytes, when error is empty
  std::string error;  // the whole error text
};

std::vector<Case> codingCases() {
  std::string data;
  for (int i = 0; i < 200000; ++i) data += static_cast<char>("ab\0\xff\n"[i % 5] + i / 977);
  const std::string br = Brotli(data);
  const std::string gz = Gzip(data);
  std::string badCrc = gz;
  badCrc[badCrc.size() - 8] ^= 1;
  std::string badSize = gz;
  badSize[badSize.size() - 1] ^= 1;
  std::string badHeaderCrc = GzipWithFields("x");
  badHeaderCrc[31] ^= 1;

  return {
      {"br", "br", br, data, ""},
      {"gzip", "gzip", gz, data, ""},
      {"gzip members in a row", "gzip", Gzip("one ") + Gzip("") + Gzip("two"), "one two", ""},
      {"gzip header fields", "gzip", GzipWithFields("fields"), "fields", ""},
      {"absent", std::nullopt, "raw", "raw", ""},
      {"identity", "identity", gz, gz, ""},
      {"case matters", "BR", br, br, ""},
      {"x-gzip is not gzip", "x-gzip", gz, gz, ""},
      {"a list is not decoded", "br, gzip", br, br, ""},
      {"no trimming", " br", br, br, ""},
      {"br empty", "br", "", "", "failed to read response data: unexpected EOF"},
      {"br truncated", "br", br.substr(0, br.size() - 3), "",
       "failed to read response data: unexpected EOF"},
      {"br corrupt", "br", std::string(8, '\xff'), "",
       "failed to read response data: brotli: corrupt input (padding 2)"},
      {"br bytes after the end", "br", br + '\0', "",
       "failed to read response data: brotli: data after the end of the compressed stream"},
      {"gzip empty", "gzip", "", "", "failed to create gzip decompressor: EOF"},
      {"gzip short header", "gzip", gz.substr(0, 5), "",
       "failed to create gzip decompressor: unexpected EOF"},
      {"gzip wrong magic", "gzip", "PK" + gz.substr(2), "",
       "failed to create gzip decompressor: gzip: invalid header"},
      {"gzip header checksum", "gzip", badHeaderCrc, "",
       "failed to create gzip decompressor: gzip: invalid header"},
      {"gzip data checksum", "gzip", badCrc, "",
       "failed to read response data: gzip: invalid checksum"},
      {"gzip size", "gzip", badSize, "", "failed to read response data: gzip: invalid checksum"},
      {"gzip truncated data", "gzip", gz.substr(0, gz.size() / 2), "",
       "failed to read response data: unexpected EOF"},
      {"gzip truncated trailer", "gzip", gz.substr(0, gz.size() - 3), "",
       "failed to read response data: unexpected EOF"},
      {"gzip junk after a member", "gzip", Gzip("x") + "junk!junk!", "",
       "failed to read response data: gzip: invalid header"},
      {"gzip corrupt data", "gzip", gz.substr(0, 10) + std::string(64, '\xff'), "",
       "failed to read response data: flate: corrupt input (invalid block type)"},
  };
}

TEST(DecodeBody, CodingsAndTheirFailures) {
  for (const Case& c : codingCases()) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = DecodeBody(c.encoding, c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_TRUE(got.value() == c.want) << "decoded " << got.value().size() << " bytes";
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

// Fed as the body arrives, in pieces of any size down to single bytes, the same body gives the
// same bytes or the same error as when it is decoded whole.
TEST(DecodeBody, FedInPiecesAsItArrives) {
  for (const Case& c : codingCases()) {
    for (const size_t size : {size_t{1}, size_t{7}, size_t{4093}}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(size));
      std::string got;
      size_t pieces = 0;
      size_t firstRoom = 0;  // what the first piece took, spare room and all
      BodyDecoder decoder(c.encoding, [&](std::string&& piece) {
        if (pieces++ == 0) firstRoom = piece.capacity();
        got += piece;
      });
      Status st;
      for (size_t at = 0; at < c.body.size() && st.ok(); at += size) {
        st = decoder.Feed(std::string_view(c.body).substr(at, size));
      }
      if (st.ok()) st = decoder.Finish();
      if (c.error.empty()) {
        ASSERT_TRUE(st.ok()) << st.error().text();
        EXPECT_TRUE(got == c.want) << "decoded " << got.size() << " bytes";
        // Pieces of 16 KiB, 32 KiB and so on up to 1 MiB, then 1 MiB each: never one per feed.
        EXPECT_LE(pieces, got.size() / (size_t{1} << 20) + 7) << "pieces are gathered";
        EXPECT_LE(firstRoom, size_t{16} << 10) << "a small body takes a small piece";
      } else {
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text(), c.error);
        EXPECT_EQ(decoder.Finish().error().text(), c.error) << "the failure sticks";
      }
    }
  }
}

// Decoded on a thread of its own, the same body gives the same bytes or the same error, and the
// transfer hears of a failure so that it can stop.
TEST(DecodeBody, OnAThreadOfItsOwn) {
  for (const Case& c : codingCases()) {
    for (const size_t size : {size_t{7}, size_t{4093}}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(size));
      std::string got;
      DecodingThread decoding([&](std::string&& piece) { got += piece; });
      bool fed = true;
      for (size_t at = 0; at < c.body.size() && fed; at += size) {
        fed = decoding.Feed(c.encoding, std::string_view(c.body).substr(at, size));
      }
      Status st = decoding.Stop();
      if (st.ok()) st = decoding.Finish(c.encoding);
      if (c.error.empty()) {
        ASSERT_TRUE(fed && st.ok()) << st.error().text();
        EXPECT_TRUE(got == c.want) << "decoded " << got.size() << " bytes";
      } else {
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text(), c.error);
      }
    }
  }
}

// While the decoder is held up, no more than the bound waits for it: the transfer is held back
// instead. What the sink throws comes out of Stop.
TEST(DecodeBody, OnItsThreadTheWaitingBytesAreBounded) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<size_t> fed{0};
  DecodingThread decoding(
      [&](std::string&&) {
        released.wait();
        throw std::runtime_error("given up");
      },
      kMaxDecodedSize, /*maxWaiting=*/size_t{1} << 20);
  std::thread feeder([&] {
    const std::string piece(size_t{512} << 10, 'x');  // two make the decoder's first piece
    for (int i = 0; i < 64 && decoding.Feed(std::nullopt, piece); ++i) ++fed;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(fed.load(), size_t{5}) << "three taken (the third hands a full piece on), two waiting";
  release.set_value();
  feeder.join();
  EXPECT_LT(fed.load(), size_t{64}) << "the failure stopped the feeding";
  EXPECT_THROW((void)decoding.Stop(), std::runtime_error);
}

// A long gzip file name, brought a byte at a time, is read once it ends, not again for each byte.
TEST(DecodeBody, LongGzipHeaderFedByTheByte) {
  std::string header("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10);
  const std::string body = header + std::string(300000, 'n') + '\0' + Gzip("named").substr(10);
  std::string got;
  BodyDecoder decoder("gzip", [&](std::string&& piece) { got += piece; });
  for (char byte : body) ASSERT_TRUE(decoder.Feed(std::string_view(&byte, 1)).ok());
  ASSERT_TRUE(decoder.Finish().ok());
  EXPECT_EQ(got, "named");
}

// A small bomb against a small cap: refused once the output passes the cap, and output of exactly
// the cap's size still passes, whichever the coding and however the output is cut into pieces.
TEST(DecodeBody, OutputBeyondTheCapIsRefused) {
  constexpr size_t kCap = size_t{1} << 20;
  const std::string atCap(kCap, 'z');
  const std::string overCap = atCap + 'z';
  for (const std::string coding : {"br", "gzip"}) {
    SCOPED_TRACE(coding);
    const auto encode = [&](const std::string& s) { return coding == "br" ? Brotli(s) : Gzip(s); };
    auto bomb = DecodeBody(coding, encode(std::string(64 * kCap, 'z')), kCap);
    ASSERT_FALSE(bomb.ok());
    EXPECT_EQ(bomb.error().text(), "failed to read response data: decoded body exceeds 1 MiB");
    auto over = DecodeBody(coding, encode(overCap), kCap);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().text(), "failed to read response data: decoded body exceeds 1 MiB");
    auto at = DecodeBody(coding, encode(atCap), kCap);
    ASSERT_TRUE(at.ok()) << at.error().text();
    EXPECT_EQ(at.value().size(), kCap);
  }
  // Two gzip members that each fit but together do not: the cap is on the whole body.
  auto members = DecodeBody("gzip", Gzip(atCap) + Gzip("z"), kCap);
  ASSERT_FALSE(members.ok());
  EXPECT_EQ(members.error().text(), "failed to read response data: decoded body exceeds 1 MiB");
  // The default cap is worded the same way.
  auto small = DecodeBody("gzip", Gzip("ok"), 1000);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(DecodeBody("gzip", Gzip(std::string(1001, 'x')), 1000).error().text(),
            "failed to read response data: decoded body exceeds 1000 bytes");
}

}  // namespace
}  // namespace tarrow::utils
