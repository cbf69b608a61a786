// Undoing a body's transfer coding: Brotli or gzip, refused beyond a size cap, the bytes handed
// on in pieces as they are produced.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/base/result.h"

namespace tarrow::utils {

// No bundle the reader can take comes near this: its wasm has 4 GiB of memory in all and holds
// the bundle there next to the sources it reads out of it. Stopping here turns a compression bomb
// into an error instead of an exhausted machine.
inline constexpr size_t kMaxDecodedSize = size_t{2} << 30;

// "decoded body exceeds 2 GiB": the failure of a body past maxSize, whatever its coding.
std::string ExceedsText(size_t maxSize);

// Receives decoded bytes in order, a piece at a time.
using PieceSink = std::function<void(std::string&&)>;

// Undoes the transfer coding named by the response's first Content-Encoding value: exactly "br"
// is Brotli, exactly "gzip" is gzip (members one after another read as one stream), anything
// else (absent included) leaves the body as it is. Decoded output beyond maxSize fails with
// "decoded body exceeds <size>". Errors carry the step's context ("failed to create gzip
// decompressor: ...", "failed to read response data: ...").
Status DecodeBodyInto(const std::optional<std::string>& contentEncoding, std::string body,
                      const PieceSink& sink, size_t maxSize = kMaxDecodedSize);

// The same coding undone as the body arrives: each piece of it as received goes to Feed, in order,
// and Finish follows the last. Decoded bytes reach the sink in pieces; the errors are
// DecodeBodyInto's, and the first one sticks (Feed and Finish return it again). A body not coded
// is passed on as it comes, within the same cap.
class BodyDecoder {
 public:
  BodyDecoder(const std::optional<std::string>& contentEncoding, PieceSink sink,
              size_t maxSize = kMaxDecodedSize);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  Status Feed(std::string_view bytes);
  Status Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// gzip alone, for the HTTP layer's own decoding: the bytes in one piece, or the bare cause
// ("unexpected EOF", "gzip: invalid header", "decoded body exceeds ...") without a context.
// charge, when set, is told of each decoded piece before it is kept.
Result<std::string> Gunzip(std::string_view body, size_t maxSize = kMaxDecodedSize,
                           const std::function<void(size_t)>& charge = {});

// The same, the decoded bytes in one piece.
Result<std::string> DecodeBody(const std::optional<std::string>& contentEncoding, std::string body,
                               size_t maxSize = kMaxDecodedSize);

}  // namespace tarrow::utils
