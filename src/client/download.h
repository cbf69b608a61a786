// The body download: GET of one function's bundle, the transfer coding undone, and the bundle
// unpacked through Deno.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/http.h"
#include "model/model.h"
#include "utils/result.h"

namespace tarrow::client {

class DownloadClient {
 public:
  DownloadClient(std::string apiKey, std::string url);

  // Fetches, decodes and unpacks the body; the files in the order the extraction gave them.
  Result<std::vector<model::DownloadedFile>> Download();

 private:
  Result<std::vector<model::DownloadedFile>> parseEszip(std::string_view bundle) const;

  std::string apiKey_;
  std::string url_;  // the whole body URL, slug included
  std::unique_ptr<HttpClient> httpClient_;
};

// A client for one download from url, with a fresh HTTP client.
DownloadClient NewDownloadClient(std::string apiKey, std::string url);

// "<base>/api/edge-api/v1/projects/default/functions/<slug>/body", the slug escaped.
std::string DownloadURL(std::string_view baseURL, std::string_view slug);

// Unpacks ESZIP bundle bytes by running the extraction script with `deno` from PATH.
Result<std::vector<model::DownloadedFile>> ParseESZIP(std::string_view bundle);

// Undoes the transfer coding named by the response's first Content-Encoding value: exactly "br"
// is Brotli, exactly "gzip" is gzip (members one after another read as one stream), anything
// else (absent included) leaves the body as it is. Errors carry the step's context
// ("failed to create gzip decompressor: ...", "failed to read response data: ...").
Result<std::string> DecodeBody(const std::optional<std::string>& contentEncoding, std::string body);

// The extraction script's output: one JSON array of {"name", "content"} objects (member names in
// any case, other members ignored), or null for no files.
Result<std::vector<model::DownloadedFile>> DecodeDownloadedFiles(std::string_view output);

}  // namespace tarrow::client
