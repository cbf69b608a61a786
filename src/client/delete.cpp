#include "client/delete.h"

#include <utility>

#include "client/url.h"

namespace tarrow::client {

DeleteClient::DeleteClient(const utils::Environment& env, std::string apiKey, std::string url)
    : apiKey_(std::move(apiKey)),
      url_(std::move(url)),
      httpClient_(std::make_unique<HttpClient>(env)) {}

Triple DeleteClient::Delete() {
  HttpRequest request;
  request.method = "DELETE";
  request.url = url_;
  request.headers = {{"apiKey", apiKey_}};
  return Exchange(*httpClient_, request, "failed to create delete request", "delete request failed",
                  "failed to read response");
}

DeleteClient NewDeleteClient(const utils::Environment& env, std::string apiKey, std::string url) {
  return DeleteClient(env, std::move(apiKey), std::move(url));
}

std::string DeleteURL(std::string_view baseURL, std::string_view slug) {
  return ProjectURL(baseURL, "/functions/" + EscapeSegment(slug));
}

}  // namespace tarrow::client
