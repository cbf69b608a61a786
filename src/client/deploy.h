// The deploy request: one multipart/form-data POST carrying the slug, the metadata JSON and one
// part per source file.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/http.h"
#include "model/model.h"

namespace tarrow::client {

class DeployClient {
 public:
  DeployClient(const utils::Environment& env, std::string apiKey, std::string url);

  // Sends the body once, read from the files' bytes (in memory or on disk) as it goes out, and
  // returns the response triple, whatever the status code. The slug goes into the body; the
  // caller has already put it into the URL. progress, when set, hears how far the upload has
  // got. A file on disk that is no longer the one that was loaded (gone, replaced, of another
  // size, not regular) ends the request before the body is complete: "failed to write file
  // content: <why>".
  Triple Deploy(std::string_view slug, const model::DeployMetadata& metadata,
                const std::vector<model::FileItem>& files, ProgressFn progress = {});

 private:
  std::string apiKey_;
  std::string url_;  // the whole endpoint URL, query included
  std::unique_ptr<HttpClient> httpClient_;
};

// A client for one deploy request to url, with a fresh HTTP client made with env.
DeployClient NewDeployClient(const utils::Environment& env, std::string apiKey, std::string url);

// "<base>/api/edge-api/v1/projects/default/functions/deploy?slug=<slug>", the slug escaped.
std::string DeployURL(std::string_view baseURL, std::string_view slug);

// The multipart body and its content type, exposed for the tests, read as Deploy reads it. A fresh
// boundary every call.
struct MultipartBody {
  std::string bytes;
  std::string contentType;  // "multipart/form-data; boundary=<60 hex digits>"
};
Result<MultipartBody> BuildMultipartBody(std::string_view slug,
                                         const model::DeployMetadata& metadata,
                                         const std::vector<model::FileItem>& files);

}  // namespace tarrow::client
