// The body download: GET of one function's bundle, the transfer coding undone, and the bundle
// unpacked (both by src/bundle).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/http.h"
#include "model/model.h"
#include "utils/base/result.h"
#include "utils/decode/decode.h"
#include "utils/decode/piece_list.h"

namespace tarrow::client {

class DownloadClient {
 public:
  DownloadClient(const utils::Environment& env, std::string apiKey, std::string url);

  // Fetches, decodes and unpacks the body; the files in the order the extraction gave them.
  // progress, when set, hears how far the download has got, and unpacking when the bytes are
  // all in and the unpacking begins.
  Result<std::vector<model::DownloadedFile>> Download(ProgressFn progress = {},
                                                      const std::function<void()>& unpacking = {});
  // Fetches and decodes the body only: the bundle, with the errors Download gives before the
  // extraction. Safe to run on several threads at once, one client each. hold, when set, is told
  // of each piece of the body as it arrives and of each piece its decoding makes, before either
  // is kept, and may wait (or throw) to hold it back: a compressed body counts with what it
  // decodes to until the bundle is let go.
  Result<utils::PieceList> FetchBundle(ProgressFn progress = {},
                                       const std::function<void(size_t)>& hold = {});

  // The status of the last answer to the GET, 0 while none came.
  int status() const { return status_; }
  // Why the built-in reader left the last bundle Download unpacked to Deno; empty when it read it.
  std::string_view declined() const { return declined_; }

 private:
  // The GET of the body, its coding undone as it arrives and the decoded pieces handed to sink;
  // the error when it did not give a whole 200 answer that decodes. charge as for
  // HttpRequest::charge (the bytes as they arrive). What sink or charge throws is thrown. coded,
  // when given, is told whether the body has a coding to undo before its first piece goes to sink.
  // aside: the decoding runs on a thread of its own (utils::DecodingThread), sink called there.
  Status fetch(ProgressFn progress, const utils::PieceSink& sink,
               std::function<void(size_t)> charge = {}, bool* coded = nullptr, bool aside = false);

  std::string apiKey_;
  std::string url_;         // the whole body URL, slug included
  utils::Environment env_;  // for the extraction
  std::unique_ptr<HttpClient> httpClient_;
  int status_ = 0;
  std::string_view declined_;
};

// A client for one download from url, with a fresh HTTP client made with env (the extraction
// takes its PATH, TMPDIR and the rest from env too).
DownloadClient NewDownloadClient(const utils::Environment& env, std::string apiKey,
                                 std::string url);

// "<base>/api/edge-api/v1/projects/default/functions/<slug>/body", the slug escaped.
std::string DownloadURL(std::string_view baseURL, std::string_view slug);

}  // namespace tarrow::client
