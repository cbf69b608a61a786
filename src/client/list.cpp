/*
 * Sends one GET for the function list, the key in the apiKey header, and leaves it to Exchange to
 * turn the outcome into a Triple. The URL is used as given, so it must already be the whole
 * endpoint, as ListURL builds it.
 */
#include "client/list.h"

#include <utility>

#include "client/url.h"

namespace tarrow::client {

ListClient::ListClient(const utils::Environment& env, std::string apiKey, std::string url)
    : apiKey_(std::move(apiKey)),
      url_(std::move(url)),
      httpClient_(std::make_unique<HttpClient>(env)) {}

Triple ListClient::List() {
  HttpRequest request;
  request.method = "GET";
  request.url = url_;
  request.headers = {{"apiKey", apiKey_}, {"Content-Type", "application/json"}};
  request.maxBody = kMaxListAnswer;
  return Exchange(*httpClient_, request, "failed to create list request", "list request failed",
                  "failed to read response");
}

ListClient NewListClient(const utils::Environment& env, std::string apiKey, std::string url) {
  return ListClient(env, std::move(apiKey), std::move(url));
}

std::string ListURL(std::string_view baseURL) { return ProjectURL(baseURL, "/functions"); }

}  // namespace tarrow::client
