// A body's coding undone on a thread of its own while the body goes on arriving: the transport's
// callback only hands the bytes over, so that receiving them (and undoing TLS) and decoding the
// ones before overlap instead of taking turns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "utils/base/result.h"
#include "utils/decode/decode.h"

namespace tarrow::utils {

class DecodingThread {
 public:
  // The decoded pieces go to sink, on the decoding thread, in order; the sink is not called
  // once Stop has returned. At most maxWaiting bytes of the body wait to be decoded: beyond that
  // Feed waits for the decoder, which holds the transfer back.
  explicit DecodingThread(PieceSink sink, size_t maxSize = kMaxDecodedSize,
                          size_t maxWaiting = size_t{8} << 20);
  ~DecodingThread();
  DecodingThread(const DecodingThread&) = delete;
  DecodingThread& operator=(const DecodingThread&) = delete;

  // The next piece of the body as received; the first one names the coding (as for
  // BodyDecoder). False once the decoding has failed: the transfer should end.
  bool Feed(const std::optional<std::string>& contentEncoding, std::string_view piece);
  // No more pieces: waits until those given are decoded. The decoding's failure, if any, as
  // BodyDecoder::Feed gives it; what the sink threw is thrown here.
  Status Stop();
  // After Stop, for a body that arrived whole: the end of the decoding (BodyDecoder::Finish), with
  // the decoder of contentEncoding made here for a body that brought no piece.
  Status Finish(const std::optional<std::string>& contentEncoding);

 private:
  void run();

  PieceSink sink_;
  const size_t maxSize_, maxWaiting_;
  std::optional<BodyDecoder> decoder_;  // the decoding thread's, until it has ended
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<std::string> coding_;
  bool started_ = false;  // coding_ is known
  std::deque<std::string> waiting_;
  size_t waitingBytes_ = 0;
  bool closed_ = false;
  Status failure_;
  std::exception_ptr thrown_;
  std::thread thread_;  // last: starts once the rest is in place
};

}  // namespace tarrow::utils
