/*
 * Sends one GET with a bearer token to a URL fixed at construction, builds the two URLs for it,
 * and reads the slugs out of a function list. The client decodes nothing: its Triple goes back to
 * the caller, who passes a list body to the slug functions. ManagementBodyURL extends
 * ManagementListURL, and DecodeProjectSlugs collects what ForEachProjectSlug hands over.
 */
#include "client/management.h"

#include <utility>

#include "client/url.h"
#include "utils/json/json_list.h"

namespace tarrow::client {

ManagementClient::ManagementClient(const utils::Environment& env, std::string accessToken,
                                   std::string url)
    : accessToken_(std::move(accessToken)),
      url_(std::move(url)),
      httpClient_(std::make_unique<HttpClient>(env)) {}

Triple ManagementClient::Get(ProgressFn progress, size_t maxBody,
                             std::function<void(size_t)> charge) {
  HttpRequest request;
  request.method = "GET";
  request.url = url_;
  // No Accept-Encoding of our own: the HTTP layer offers gzip and undoes it, and a body in any
  // other coding comes back as it was sent.
  request.headers = {{"Authorization", "Bearer " + accessToken_},
                     {"Content-Type", "application/json"}};
  request.progress = std::move(progress);
  request.maxBody = maxBody;
  request.charge = std::move(charge);
  return Exchange(*httpClient_, request, "failed to create request", "request failed",
                  "failed to read response");
}

ManagementClient NewManagementClient(const utils::Environment& env, std::string accessToken,
                                     std::string url) {
  return ManagementClient(env, std::move(accessToken), std::move(url));
}

std::string ManagementListURL(std::string_view baseURL, std::string_view projectRef) {
  std::string url(baseURL);
  url.append("/v1/projects/").append(projectRef).append("/functions");
  return url;
}

std::string ManagementBodyURL(std::string_view baseURL, std::string_view projectRef,
                              std::string_view slug) {
  std::string url = ManagementListURL(baseURL, projectRef);
  // Unescaped, a slug holding "/" or "?" would change which path is asked for instead of naming
  // one function.
  url.append("/").append(EscapeSegment(slug)).append("/body");
  return url;
}

namespace {

// Only the slug of each element is kept; every other member is passed over whatever it holds.
struct SlugRecord {
  std::string Slug;
};

constexpr utils::RecordField<SlugRecord> kFields[] = {{"slug", &SlugRecord::Slug}};

std::string misfitText(const utils::ListMisfit& m) {
  return utils::CannotDecode(m, "functions", "function", /*numberAsWritten=*/false);
}

// With syntaxFirst false, a slug that does not fit is not held back in favour of a syntax error
// further on.
constexpr utils::RecordListRules kRules{misfitText, /*syntaxFirst=*/false};

}  // namespace

Status ForEachProjectSlug(std::string_view body, const std::function<void(std::string&&)>& add) {
  return utils::ForEachRecord<SlugRecord>(
      body, kFields, kRules, [](size_t) {},
      [&](SlugRecord&& r) {
        // A missing or null slug leaves the field empty, so this one test passes over them all:
        // [{"slug":"a"},{"slug":""},null] hands over only "a".
        if (!r.Slug.empty()) add(std::move(r.Slug));
      });
}

Result<std::vector<std::string>> DecodeProjectSlugs(std::string_view body) {
  std::vector<std::string> slugs;
  Status read =
      ForEachProjectSlug(body, [&](std::string&& slug) { slugs.push_back(std::move(slug)); });
  // Slugs gathered before the failure are dropped, so the caller gets the whole list or an error;
  // with ForEachProjectSlug, add may already have run for earlier elements.
  if (!read.ok()) return read.error();
  return slugs;
}

}  // namespace tarrow::client
