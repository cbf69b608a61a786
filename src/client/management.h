// The cloud management API: one GET authenticated with a personal access token, used by
// `migrate` for a project's function list and for each function's bundle.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/http.h"
#include "utils/base/result.h"

namespace tarrow::client {

class ManagementClient {
 public:
  ManagementClient(const utils::Environment& env, std::string accessToken, std::string url);

  // Sends the request once; the response triple, whatever the status code. The body comes back
  // as received (gzip undone by the HTTP layer, nothing else). progress, when set, hears how far
  // the body has got. maxBody, when not 0, bounds the body as for HttpRequest::maxBody (the list
  // is held to kMaxListAnswer); charge, when set, is HttpRequest::charge.
  Triple Get(ProgressFn progress = {}, size_t maxBody = 0, std::function<void(size_t)> charge = {});

 private:
  std::string accessToken_;
  std::string url_;  // the complete URL; nothing is added to it
  std::unique_ptr<HttpClient> httpClient_;
};

// A client for one request to url, with a fresh HTTP client made with env.
ManagementClient NewManagementClient(const utils::Environment& env, std::string accessToken,
                                     std::string url);

// "<base>/v1/projects/<ref>/functions".
std::string ManagementListURL(std::string_view baseURL, std::string_view projectRef);
// "<base>/v1/projects/<ref>/functions/<slug>/body", the slug escaped: it comes from the
// project's list, and no character of it may reach past its own path segment.
std::string ManagementBodyURL(std::string_view baseURL, std::string_view projectRef,
                              std::string_view slug);

// The slugs of a project's function list: exactly one JSON value, an array of objects (null: no
// functions) of which only the member "slug" (any letter case) is read; a null element, or a
// missing, null or empty slug, names no function and is passed over. A slug that is not text
// fails the whole list.
Result<std::vector<std::string>> DecodeProjectSlugs(std::string_view body);
// The same slugs, each handed to add as it is read, in order.
Status ForEachProjectSlug(std::string_view body, const std::function<void(std::string&&)>& add);

}  // namespace tarrow::client
