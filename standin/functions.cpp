/*
 * Answers the list and delete requests for the functions held in memory, and builds the JSON form
 * of a function that the management listing shares. Both handlers check the API key before they
 * lock the state, then hold the lock until the reply is set.
 */
#include <algorithm>

#include "standin.h"

namespace standin {

// The ordered JSON type keeps the members as written here; the uploaded files and the bundle are
// left out.
nlohmann::ordered_json FunctionRecord(const StoredFunction& fn) {
  return nlohmann::ordered_json{
      {"id", fn.id},
      {"slug", fn.slug},
      {"name", fn.name},
      {"status", fn.status},
      {"version", fn.version},
      {"created_at", fn.createdAt},
      {"updated_at", fn.updatedAt},
      {"verify_jwt", fn.verifyJwt},
      {"import_map", fn.importMap},
      {"entrypoint_path", fn.entrypointPath},
      {"import_map_path", fn.importMapPath},
      {"ezbr_sha256", fn.ezbrSha256},
  };
}

// The handlers capture ctx by reference, so it must outlive the serving.
void RegisterFunctionRoutes(Context& ctx) {
  const std::string base = "/api/edge-api/v1/projects/default/functions";

  ctx.server.Get(base, [&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!CheckApiKey(req, res, ctx.options)) return;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::lock_guard<std::mutex> lock(ctx.state.mu);
    for (const StoredFunction& fn : ctx.state.functions) list.push_back(FunctionRecord(fn));
    JsonReply(res, 200, list);
  });

  // The pattern sees the path still encoded, so "a%2Fb" is one segment and gives the slug "a/b".
  ctx.server.Delete(base + "/([^/]+)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!CheckApiKey(req, res, ctx.options)) return;
    const std::string slug = PathParam(req, 1);
    std::lock_guard<std::mutex> lock(ctx.state.mu);
    auto& fns = ctx.state.functions;
    auto it = std::find_if(fns.begin(), fns.end(),
                           [&](const StoredFunction& fn) { return fn.slug == slug; });
    if (it == fns.end()) {
      JsonError(res, 404, "Function not found: " + slug);
      return;
    }
    // Invalidates it; the reply uses slug, a separate copy.
    fns.erase(it);
    GiveBackFreed();
    JsonReply(res, 200, {{"message", "Function deleted"}, {"slug", slug}});
  });
}

}  // namespace standin
