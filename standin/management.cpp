// The cloud management API, served only when the stand-in was started with a management token:
// a project's function list and each function's bundle, behind "Authorization: Bearer <token>".
// Every project reference names the same stored functions.
#include <algorithm>

#include "eszip.h"
#include "standin.h"

namespace standin {
namespace {

bool CheckBearer(const httplib::Request& req, httplib::Response& res, const Options& options) {
  if (req.get_header_value("Authorization") == "Bearer " + options.managementToken) return true;
  JsonReply(res, 401, {{"message", "Unauthorized"}});
  return false;
}

// The bundle a function is served as: the one it was seeded with, else one made of its files.
std::string BundleOf(const StoredFunction& fn) {
  if (!fn.eszip.empty()) return fn.eszip;
  std::vector<std::pair<std::string, std::string>> files;
  for (const StoredFile& f : fn.files) files.emplace_back(f.name, f.content);
  return BundleForFiles(files);
}

}  // namespace

void RegisterManagementRoutes(Context& ctx) {
  if (ctx.options.managementToken.empty()) return;
  const std::string functions = "/v1/projects/([^/]+)/functions";

  ctx.server.Get(functions, [&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!CheckBearer(req, res, ctx.options)) return;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::lock_guard<std::mutex> lock(ctx.state.mu);
    for (const StoredFunction& fn : ctx.state.functions) list.push_back(FunctionRecord(fn));
    JsonReply(res, 200, list);
  });

  ctx.server.Get(
      functions + "/([^/]+)/body", [&ctx](const httplib::Request& req, httplib::Response& res) {
        if (!CheckBearer(req, res, ctx.options)) return;
        const std::string slug = PathParam(req, 2);
        std::lock_guard<std::mutex> lock(ctx.state.mu);
        const auto& fns = ctx.state.functions;
        auto it = std::find_if(fns.begin(), fns.end(),
                               [&](const StoredFunction& fn) { return fn.slug == slug; });
        if (it == fns.end()) {
          JsonReply(res, 404, {{"message", "Function not found"}});
          return;
        }
        res.status = 200;
        res.set_content(BundleOf(*it), "application/octet-stream");
      });
}

}  // namespace standin
