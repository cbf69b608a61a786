#include "client/management.h"

#include <utility>

#include "utils/json.h"

namespace tarrow::client {

ManagementClient::ManagementClient(std::string accessToken, std::string url)
    : accessToken_(std::move(accessToken)),
      url_(std::move(url)),
      httpClient_(std::make_unique<HttpClient>()) {}

Triple ManagementClient::Get() {
  HttpRequest request;
  request.method = "GET";
  request.url = url_;
  // No Accept-Encoding of our own: the HTTP layer offers gzip and undoes it, and a body in any
  // other coding comes back as it was sent.
  request.headers = {{"Authorization", "Bearer " + accessToken_},
                     {"Content-Type", "application/json"}};
  return Exchange(*httpClient_, request, "failed to create request", "request failed",
                  "failed to read response");
}

ManagementClient NewManagementClient(std::string accessToken, std::string url) {
  return ManagementClient(std::move(accessToken), std::move(url));
}

std::string ManagementListURL(std::string_view baseURL, std::string_view projectRef) {
  std::string url(baseURL);
  url.append("/v1/projects/").append(projectRef).append("/functions");
  return url;
}

std::string ManagementBodyURL(std::string_view baseURL, std::string_view projectRef,
                              std::string_view slug) {
  std::string url = ManagementListURL(baseURL, projectRef);
  url.append("/").append(EscapeSegment(slug)).append("/body");
  return url;
}

namespace {

bool isSlugKey(std::string_view key) {
  constexpr std::string_view kSlug = "slug";
  if (key.size() != kSlug.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c =
        (key[i] >= 'A' && key[i] <= 'Z') ? static_cast<char>(key[i] - 'A' + 'a') : key[i];
    if (c != kSlug[i]) return false;
  }
  return true;
}

// Walks the list's events, keeping the slug of each element and passing over every other member
// whatever it holds.
class SlugListHandler : public utils::JSONHandler {
 public:
  std::vector<std::string> slugs;

  bool null() override { return value("null", false); }
  bool boolean(bool) override { return value("bool", false); }
  bool number_integer(number_integer_t) override { return value("number", false); }
  bool number_unsigned(number_unsigned_t) override { return value("number", false); }
  bool number_float(number_float_t, const string_t&) override { return value("number", false); }
  bool string(string_t& val) override { return value("string", false, &val); }
  bool start_object(std::size_t) override { return value("object", true); }
  bool start_array(std::size_t) override { return value("array", true); }
  bool key(string_t& val) override {
    if (skipDepth_ == 0) level_ = isSlugKey(val) ? Level::Slug : Level::Other;
    return true;
  }
  bool end_object() override { return end(Level::Element); }
  bool end_array() override { return end(Level::Done); }

 private:
  enum class Level { Top, Element, Key, Slug, Other, Done };

  bool value(std::string_view kind, bool container, string_t* text = nullptr) {
    if (skipDepth_ > 0) {
      if (container) ++skipDepth_;
      return true;
    }
    const bool isNull = kind == "null";
    switch (level_) {
      case Level::Top:
        if (kind == "array") {
          level_ = Level::Element;
        } else if (isNull) {
          level_ = Level::Done;  // null is the empty list
        } else {
          return Fail("cannot decode " + std::string(kind) + " into a list of functions");
        }
        return true;
      case Level::Element:
        if (kind != "object" && !isNull) {
          return Fail("cannot decode " + std::string(kind) + " into function #" +
                      std::to_string(slugs.size() + 1));
        }
        slugs.emplace_back();  // a null element is one without a slug
        if (!isNull) level_ = Level::Key;
        return true;
      case Level::Slug:
        if (text != nullptr) {
          slugs.back() = std::move(*text);
        } else if (!isNull) {
          return Fail("cannot decode " + std::string(kind) +
                      " into field \"slug\" of type string (function #" +
                      std::to_string(slugs.size()) + ")");
        }
        level_ = Level::Key;
        return true;
      case Level::Other:
        if (container) skipDepth_ = 1;
        level_ = Level::Key;
        return true;
      case Level::Key:
      case Level::Done:
        break;
    }
    return Fail("unexpected " + std::string(kind));  // the parser never lets this happen
  }

  bool end(Level after) {
    if (skipDepth_ > 0) {
      --skipDepth_;
    } else {
      level_ = after;
    }
    return true;
  }

  Level level_ = Level::Top;
  size_t skipDepth_ = 0;
};

}  // namespace

Result<std::vector<std::string>> DecodeProjectSlugs(std::string_view body) {
  SlugListHandler handler;
  if (auto st = utils::ParseJSONEvents(body, handler); !st.ok()) return st.error();
  return std::move(handler.slugs);
}

}  // namespace tarrow::client
