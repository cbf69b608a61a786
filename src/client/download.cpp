#include "client/download.h"

namespace tarrow::client {

DownloadClient::DownloadClient(std::string apiKey, std::string url)
    : apiKey_(std::move(apiKey)), url_(std::move(url)), httpClient_(std::make_unique<HttpClient>()) {}

DownloadClient NewDownloadClient(std::string apiKey, std::string url) {
  return DownloadClient(std::move(apiKey), std::move(url));
}

std::string DownloadURL(std::string_view baseURL, std::string_view slug) {
  return std::string(baseURL) + "/api/edge-api/v1/projects/default/functions/" +
         EscapeSegment(slug) + "/body";
}

Result<std::vector<model::DownloadedFile>> DownloadClient::Download() {
  return Error("not implemented");
}

Result<std::vector<model::DownloadedFile>> ParseESZIP(std::string_view) {
  return Error("not implemented");
}

}  // namespace tarrow::client
