#include "client/download.h"

#include <exception>
#include <optional>
#include <utility>

#include "bundle/extract.h"
#include "bundle/unpack.h"
#include "client/url.h"
#include "utils/base/heap.h"
#include "utils/decode/decode.h"
#include "utils/decode/decode_thread.h"

namespace tarrow::client {

DownloadClient::DownloadClient(const utils::Environment& env, std::string apiKey, std::string url)
    : apiKey_(std::move(apiKey)),
      url_(std::move(url)),
      env_(env),
      httpClient_(std::make_unique<HttpClient>(env)) {}

DownloadClient NewDownloadClient(const utils::Environment& env, std::string apiKey,
                                 std::string url) {
  return DownloadClient(env, std::move(apiKey), std::move(url));
}

std::string DownloadURL(std::string_view baseURL, std::string_view slug) {
  return ProjectURL(baseURL, "/functions/" + EscapeSegment(slug) + "/body");
}

Status DownloadClient::fetch(ProgressFn progress, const utils::PieceSink& sink,
                             std::function<void(size_t)> charge, bool* coded, bool aside) {
  HttpRequest request;
  request.method = "GET";
  request.url = url_;
  // Naming our own codings makes the HTTP layer hand the body over exactly as sent, so the
  // decoding below is the only one.
  request.headers = {{"apiKey", apiKey_}, {"Accept-Encoding", "br, gzip"}};
  request.progress = std::move(progress);
  request.charge = std::move(charge);
  // The body is decoded as it arrives. What the sink throws (a hold given up) must not cross
  // curl: it ends the transfer and is thrown again here.
  std::optional<utils::BodyDecoder> decoder;
  std::optional<utils::DecodingThread> decoding;
  if (aside) decoding.emplace(sink);
  Status decodeFailure;
  std::exception_ptr thrown;
  request.bodySink = [&](const HttpResponse& head, std::string_view piece) {
    if (decoding) return decoding->Feed(head.GetHeader("Content-Encoding"), piece);
    try {
      if (!decoder) {
        const auto coding = head.GetHeader("Content-Encoding");
        if (coded != nullptr) *coded = coding == "br" || coding == "gzip";
        decoder.emplace(coding, sink);
      }
      decodeFailure = decoder->Feed(piece);
    } catch (...) {
      thrown = std::current_exception();
      return false;
    }
    return decodeFailure.ok();
  };
  HttpOutcome outcome = httpClient_->Do(request);
  HttpResponse& response = outcome.response;
  status_ = response.status;
  if (decoding) decodeFailure = decoding->Stop();
  if (thrown) std::rethrow_exception(thrown);
  if (!decodeFailure.ok()) return decodeFailure;
  if (!outcome.result.ok()) {
    const Error& e = outcome.result.error();
    switch (e.kind()) {
      case ErrorKind::HttpCreate:
        return e.Wrap("failed to create download request");
      case ErrorKind::HttpRead:
        if (response.status == 200) return e.Wrap("failed to read response data");
        break;  // the body of a refusal is shown as far as it came
      default:
        return e.Wrap("download request failed");
    }
  }
  if (response.status != 200) {
    return Error("download failed (status code: " + std::to_string(response.status) +
                 "): " + response.body);
  }
  if (decoding) return decoding->Finish(response.GetHeader("Content-Encoding"));
  if (!decoder) decoder.emplace(response.GetHeader("Content-Encoding"), sink);  // an empty body
  return decoder->Finish();
}

Result<std::vector<model::DownloadedFile>> DownloadClient::Download(
    ProgressFn progress, const std::function<void()>& unpacking) {
  utils::PrepareHeap();
  utils::PieceList decoded;
  bool mapped = false;
  // Decoded aside: a body this command waits for alone arrives while its start is decoded.
  const Status st = fetch(
      std::move(progress),
      [&](std::string&& piece) {
        if (!mapped && decoded.size() + piece.size() > utils::kLargeBody) {
          utils::MapLargeBlocks();
          mapped = true;
        }
        decoded.Append(std::move(piece));
      },
      {}, nullptr, /*aside=*/true);
  if (!st.ok()) return st.error();
  if (unpacking) unpacking();
  // Deno starts only for a bundle the built-in reader leaves to it.
  bundle::ExtractionSession deno(env_);
  auto files = bundle::Unpack(std::move(decoded), deno, /*last=*/true, &declined_);
  if (!files.ok()) return files.error().Wrap("failed to parse eszip");
  return files;
}

Result<utils::PieceList> DownloadClient::FetchBundle(ProgressFn progress,
                                                     const std::function<void(size_t)>& hold) {
  // The body counts as it arrives; what its decoding makes counts as well, as it is made (a plain
  // body is counted already).
  bool coded = true;
  // Kept in the pieces it is decoded in: never copied to grow.
  utils::PieceList bundle;
  const utils::PieceSink gather = [&](std::string&& piece) {
    if (hold && coded) hold(piece.size());
    bundle.Append(std::move(piece));
  };
  std::function<void(size_t)> charge;
  if (hold) charge = hold;
  const Status st = fetch(std::move(progress), gather, std::move(charge), &coded);
  if (!st.ok()) return st.error();
  return bundle;
}

}  // namespace tarrow::client
