// The delete request: DELETE of one function, named by the slug in the URL.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "client/http.h"

namespace tarrow::client {

class DeleteClient {
 public:
  DeleteClient(const utils::Environment& env, std::string apiKey, std::string url);

  // Sends the request once; the response triple, whatever the status code. The slug is already
  // part of the URL.
  Triple Delete();

 private:
  std::string apiKey_;
  std::string url_;  // the whole endpoint URL, slug included
  std::unique_ptr<HttpClient> httpClient_;
};

// A client for one delete request to url, with a fresh HTTP client made with env.
DeleteClient NewDeleteClient(const utils::Environment& env, std::string apiKey, std::string url);

// "<base>/api/edge-api/v1/projects/default/functions/<slug>", the slug escaped so that no
// character of it can reach past its own path segment.
std::string DeleteURL(std::string_view baseURL, std::string_view slug);

}  // namespace tarrow::client
