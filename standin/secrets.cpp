// The secrets endpoint: POST adds or replaces, DELETE removes the names given, GET lists. Values
// are kept so that their digests can be listed; no route ever answers with a value in the clear.
// Two control routes let tests seed secrets with fixed times and look at what is stored.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "standin.h"

namespace standin {
namespace {

using Json = nlohmann::json;

// Now, in UTC, as 2026-03-17T09:30:00.123Z.
std::string NowText() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis));
  return buf;
}

nlohmann::ordered_json Listed(const StoredSecret& s) {
  return {{"name", s.name}, {"value", Sha256Hex(s.value)}, {"updated_at", s.updatedAt}};
}

// The body parsed as JSON, or nullopt after answering 400.
std::optional<Json> ParseBody(const httplib::Request& req, httplib::Response& res) {
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    JsonError(res, 400, "Request body is not JSON");
    return std::nullopt;
  }
  if (!body.is_array()) {
    JsonError(res, 400, "Request body must be a JSON array");
    return std::nullopt;
  }
  return body;
}

void Upsert(std::vector<StoredSecret>& secrets, StoredSecret secret) {
  for (StoredSecret& s : secrets) {
    if (s.name == secret.name) {
      s = std::move(secret);
      return;
    }
  }
  secrets.push_back(std::move(secret));
}

}  // namespace

void RegisterSecretsRoutes(Context& ctx) {
  const std::string path = "/api/edge-api/v1/projects/default/secrets";
  State& state = ctx.state;

  ctx.server.Get(path, [&ctx, &state](const httplib::Request& req, httplib::Response& res) {
    if (!CheckApiKey(req, res, ctx.options)) return;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::lock_guard<std::mutex> lock(state.mu);
    for (const StoredSecret& s : state.secrets) list.push_back(Listed(s));
    JsonReply(res, 200, list);
  });

  ctx.server.Post(path, [&ctx, &state](const httplib::Request& req, httplib::Response& res) {
    if (!CheckApiKey(req, res, ctx.options)) return;
    std::optional<Json> body = ParseBody(req, res);
    if (!body) return;
    std::vector<StoredSecret> given;
    for (const Json& item : *body) {
      if (!item.is_object() || !item.contains("name") || !item.contains("value") ||
          !item.at("name").is_string() || !item.at("value").is_string()) {
        JsonError(res, 400, "Each secret needs a text name and a text value");
        return;
      }
      given.push_back(
          {item.at("name").get<std::string>(), item.at("value").get<std::string>(), NowText()});
    }
    std::lock_guard<std::mutex> lock(state.mu);
    for (StoredSecret& s : given) Upsert(state.secrets, std::move(s));
    JsonReply(res, 201, {{"message", "Secrets set"}, {"count", given.size()}});
  });

  ctx.server.Delete(path, [&ctx, &state](const httplib::Request& req, httplib::Response& res) {
    if (!CheckApiKey(req, res, ctx.options)) return;
    std::optional<Json> body = ParseBody(req, res);
    if (!body) return;
    for (const Json& item : *body) {
      if (!item.is_string()) {
        JsonError(res, 400, "Each name must be text");
        return;
      }
    }
    size_t removed = 0;
    std::lock_guard<std::mutex> lock(state.mu);
    for (const Json& item : *body) {
      removed += std::erase_if(
          state.secrets, [&](const StoredSecret& s) { return s.name == item.get<std::string>(); });
    }
    JsonReply(res, 200, {{"message", "Secrets deleted"}, {"count", removed}});
  });

  // Control: replaces the stored secrets with [{"name", "value", "updated_at"}] ("updated_at"
  // defaults to now), so that listings can be compared whole.
  ctx.server.Post("/_standin/secrets", [&state](const httplib::Request& req,
                                                httplib::Response& res) {
    try {
      std::vector<StoredSecret> seeded;
      for (const Json& item : Json::parse(req.body)) {
        seeded.push_back({item.at("name").get<std::string>(), item.at("value").get<std::string>(),
                          item.value("updated_at", NowText())});
      }
      std::lock_guard<std::mutex> lock(state.mu);
      state.secrets = std::move(seeded);
      JsonReply(res, 200, {{"ok", true}, {"count", state.secrets.size()}});
    } catch (const std::exception& e) {
      JsonError(res, 400, std::string("bad control request: ") + e.what());
    }
  });

  // Control: the stored secrets as listed (digests, never values).
  ctx.server.Get("/_standin/secrets", [&state](const httplib::Request&, httplib::Response& res) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::lock_guard<std::mutex> lock(state.mu);
    for (const StoredSecret& s : state.secrets) list.push_back(Listed(s));
    JsonReply(res, 200, list);
  });
}

}  // namespace standin
