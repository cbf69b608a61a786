// The list request: GET of every function deployed on an instance.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "client/http.h"

namespace tarrow::client {

// The most a list answer (of functions or of secrets) may hold, decoded: tens of thousands of
// functions fit many times over. A larger one fails as it arrives ("decoded body exceeds 64
// MiB").
inline constexpr size_t kMaxListAnswer = size_t{64} << 20;

class ListClient {
 public:
  ListClient(const utils::Environment& env, std::string apiKey, std::string url);

  // Sends the request once; the response triple, whatever the status code. The body is held to
  // kMaxListAnswer.
  Triple List();

 private:
  std::string apiKey_;
  std::string url_;  // the whole endpoint URL
  std::unique_ptr<HttpClient> httpClient_;
};

// A client for one list request to url, with a fresh HTTP client made with env.
ListClient NewListClient(const utils::Environment& env, std::string apiKey, std::string url);

// "<base>/api/edge-api/v1/projects/default/functions", the base taken as given.
std::string ListURL(std::string_view baseURL);

}  // namespace tarrow::client
