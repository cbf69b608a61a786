#include "client/deploy.h"

namespace tarrow::client {

DeployClient::DeployClient(std::string apiKey, std::string url)
    : apiKey_(std::move(apiKey)), url_(std::move(url)), httpClient_(std::make_unique<HttpClient>()) {}

DeployClient NewDeployClient(std::string apiKey, std::string url) {
  return DeployClient(std::move(apiKey), std::move(url));
}

std::string DeployURL(std::string_view baseURL, std::string_view slug) {
  return std::string(baseURL) + "/api/edge-api/v1/projects/default/functions/deploy?slug=" +
         EscapeSegment(slug);
}

Result<MultipartBody> BuildMultipartBody(std::string_view, const model::DeployMetadata&,
                                         const std::vector<model::FileItem>&) {
  return Error("not implemented");
}

Triple DeployClient::Deploy(std::string_view, const model::DeployMetadata&,
                            const std::vector<model::FileItem>&) {
  return Triple{{}, 0, Error("not implemented")};
}

}  // namespace tarrow::client
