// GET .../functions/{slug}/body: the stored bundle, compressed as the request accepts it (br
// first, then gzip, else plain), with the matching Content-Encoding.
#include <algorithm>
#include <map>
#include <memory>

#include "encode.h"
#include "standin.h"

namespace standin {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Whether the Accept-Encoding list names the coding with a weight above zero.
bool Accepts(const std::string& header, const std::string& coding) {
  size_t start = 0;
  while (start <= header.size()) {
    size_t end = header.find(',', start);
    if (end == std::string::npos) end = header.size();
    const std::string item = header.substr(start, end - start);
    const size_t semi = item.find(';');
    if (Lower(Trim(item.substr(0, semi))) == coding) {
      if (semi == std::string::npos) return true;
      const std::string param = Lower(Trim(item.substr(semi + 1)));
      if (param.rfind("q=", 0) != 0) return true;
      return std::strtod(param.c_str() + 2, nullptr) > 0;
    }
    start = end + 1;
  }
  return false;
}

// Compressed forms of the bundles served, so that a large bundle is compressed once and not on
// every request. An entry holds on to the bundle it was made from and is made again when the
// function's bundle changes.
struct Compressed {
  std::string source;
  std::map<std::string, std::string> byCoding;
};
std::mutex cacheMu;
std::map<std::string, Compressed> cache;

// Called with the state locked, so the bundle cannot change while it is compared or compressed.
std::string CompressedBody(const std::string& slug, const std::string& bundle,
                           const std::string& coding) {
  std::lock_guard<std::mutex> lock(cacheMu);
  Compressed& entry = cache[slug];
  if (entry.source != bundle) {
    entry.source = bundle;
    entry.byCoding.clear();
  }
  auto it = entry.byCoding.find(coding);
  if (it == entry.byCoding.end()) {
    it = entry.byCoding
             .emplace(coding, coding == "br" ? BrotliCompress(bundle) : GzipCompress(bundle))
             .first;
  }
  return it->second;
}

}  // namespace

void RegisterBodyRoutes(Context& ctx) {
  const std::string base = "/api/edge-api/v1/projects/default/functions";
  ctx.server.Get(
      base + "/([^/]+)/body", [&ctx](const httplib::Request& req, httplib::Response& res) {
        if (!CheckApiKey(req, res, ctx.options)) return;
        const std::string slug = PathParam(req, 1);
        const std::string accepted = req.get_header_value("Accept-Encoding");
        std::lock_guard<std::mutex> lock(ctx.state.mu);
        const auto& fns = ctx.state.functions;
        auto it = std::find_if(fns.begin(), fns.end(),
                               [&](const StoredFunction& fn) { return fn.slug == slug; });
        if (it == fns.end()) {
          JsonError(res, 404, "Function not found: " + slug);
          return;
        }
        // application/octet-stream: httplib compresses text types on its own, never this one.
        if (Accepts(accepted, "br")) {
          res.set_header("Content-Encoding", "br");
          res.set_content(CompressedBody(slug, it->eszip, "br"), "application/octet-stream");
        } else if (Accepts(accepted, "gzip")) {
          res.set_header("Content-Encoding", "gzip");
          res.set_content(CompressedBody(slug, it->eszip, "gzip"), "application/octet-stream");
        } else {
          res.set_content(it->eszip, "application/octet-stream");
        }
        res.status = 200;
      });
}

}  // namespace standin
