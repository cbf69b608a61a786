// The routes tests use to steer the stand-in and to see what it received. They need no
// credentials and are neither recorded nor overridable.
#include "base64.h"
#include "eszip.h"
#include "standin.h"

namespace standin {
namespace {

using Json = nlohmann::json;

// A body given as text ("body") or as bytes ("body_base64").
std::string BodyOf(const Json& j) {
  // When both keys are present the base64 form wins. It can carry bytes that are not valid UTF-8,
  // which a JSON string cannot.
  if (j.contains("body_base64")) {
    std::optional<std::string> bytes = Base64Decode(j.at("body_base64").get<std::string>());
    if (!bytes) throw std::invalid_argument("body_base64 is not base64");
    return *bytes;
  }
  return j.value("body", std::string());
}

// Keys read with at() are required and those read with value() or after contains() are optional. A
// missing required key or a value of the wrong type throws, which WithJsonBody turns into a 400.
Override ParseOverride(const Json& j) {
  Override o;
  o.method = j.at("method").get<std::string>();
  o.path = j.at("path").get<std::string>();
  if (j.contains("query")) o.query = j.at("query").get<std::string>();
  o.status = j.value("status", 200);
  o.body = BodyOf(j);
  if (j.contains("headers")) {
    for (const auto& [name, value] : j.at("headers").items()) {
      o.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (j.contains("cut_after")) o.cutAfter = j.at("cut_after").get<size_t>();
  o.drop = j.value("drop", std::string());
  // An explicit empty string counts the same as leaving "drop" out.
  if (!o.drop.empty() && o.drop != "close" && o.drop != "reset") {
    throw std::invalid_argument("drop must be \"close\" or \"reset\"");
  }
  o.remaining = j.value("times", 1);
  if (o.remaining < 0) throw std::invalid_argument("times must not be negative");
  return o;
}

// Only the slug is required. The other fields fall back on constants or on fields read before
// them, so the order matters: the slug "hello" alone gives the id "id-hello" and the name "hello",
// and updated_at takes the value of created_at.
StoredFunction ParseSeed(const Json& j) {
  StoredFunction fn;
  fn.slug = j.at("slug").get<std::string>();
  fn.id = j.value("id", "id-" + fn.slug);
  fn.name = j.value("name", fn.slug);
  fn.status = j.value("status", std::string("ACTIVE"));
  fn.version = j.value("version", int32_t{1});
  fn.createdAt = j.value("created_at", int64_t{0});
  fn.updatedAt = j.value("updated_at", fn.createdAt);
  fn.verifyJwt = j.value("verify_jwt", true);
  fn.importMap = j.value("import_map", false);
  fn.entrypointPath = j.value("entrypoint_path", std::string());
  fn.importMapPath = j.value("import_map_path", std::string());
  if (j.contains("files")) {
    for (const Json& f : j.at("files")) {
      fn.files.push_back({f.at("name").get<std::string>(), f.at("content").get<std::string>()});
    }
  }
  // A bundle given as bytes wins over one built from the files, so a test can store a bundle that
  // does not match its sources. With neither, the bundle stays empty.
  if (j.contains("eszip_base64")) {
    std::optional<std::string> bytes = Base64Decode(j.at("eszip_base64").get<std::string>());
    if (!bytes) throw std::invalid_argument("eszip_base64 is not base64");
    fn.eszip = std::move(*bytes);
  } else if (!fn.files.empty()) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const StoredFile& f : fn.files) files.emplace_back(f.name, f.content);
    fn.eszip = BundleForFiles(files);
  }
  // A given hash is taken as it is and not compared with the bundle. Otherwise it is computed from
  // the bundle set above, so this has to come after it; an empty bundle gets an empty hash.
  fn.ezbrSha256 = j.value("ezbr_sha256", fn.eszip.empty() ? std::string() : Sha256Hex(fn.eszip));
  return fn;
}

nlohmann::ordered_json RequestRecord(const RecordedRequest& r) {
  // An array of [name, value] pairs and not an object, so repeated headers and their order
  // survive.
  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  for (const auto& [name, value] : r.headers) headers.push_back({name, value});
  // The body goes out as base64 because JsonReply would replace bytes that are not UTF-8.
  // body_truncated compares the bytes kept with the recorded size: 1000 kept out of 5000 gives
  // true.
  return {
      {"method", r.method},
      {"connection", r.connection},
      {"waiting", r.waiting},
      {"in_flight", r.inFlight},
      {"target", r.target},
      {"path", r.path},
      {"query", r.query},
      {"headers", headers},
      {"body_base64", Base64Encode(r.body)},
      {"body_size", r.bodySize},
      {"body_truncated", r.body.size() < r.bodySize},
      {"body_sha256", r.bodySha256},
  };
}

// Extends the record from FunctionRecord with the file contents, again in base64 to keep their
// bytes exact. Of the bundle only the size is added.
nlohmann::ordered_json StoredRecord(const StoredFunction& fn) {
  nlohmann::ordered_json record = FunctionRecord(fn);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const StoredFile& f : fn.files) {
    files.push_back({{"name", f.name}, {"content_base64", Base64Encode(f.content)}});
  }
  record["files"] = files;
  record["eszip_size"] = fn.eszip.size();
  return record;
}

// Runs a control handler that reads a JSON body, answering 400 with the reason when the body
// does not have the expected shape.
template <typename F>
httplib::Server::Handler WithJsonBody(F f) {
  // The handler keeps its own copy of f. JSON syntax errors, missing keys, wrong types and the
  // std::invalid_argument thrown by the parsers above all derive from std::exception, so a single
  // catch covers them.
  return [f](const httplib::Request& req, httplib::Response& res) {
    try {
      f(Json::parse(req.body), res);
    } catch (const std::exception& e) {
      JsonError(res, 400, std::string("bad control request: ") + e.what());
    }
  };
}

}  // namespace

// The handlers keep a reference to the state, so it must outlive the server. Those that read a
// body parse and check it before they take the mutex, so a refused request changes nothing and
// malformed input never holds up other requests.
void RegisterControlRoutes(Context& ctx) {
  State& state = ctx.state;

  ctx.server.Post("/_standin/override",
                  WithJsonBody([&state](const Json& j, httplib::Response& res) {
                    Override o = ParseOverride(j);
                    std::lock_guard<std::mutex> lock(state.mu);
                    state.overrides.push_back(std::move(o));
                    JsonReply(res, 200, {{"ok", true}});
                  }));

  // {"method", "path", "times", "skip", "query"}: after `skip` such requests (default 0) have
  // passed, hold back the answers to the next `times` (default 1, 0: all) until released; with a
  // query, only requests with exactly that query count.
  ctx.server.Post("/_standin/hold", WithJsonBody([&state](const Json& j, httplib::Response& res) {
                    Hold h;
                    h.method = j.at("method").get<std::string>();
                    h.path = j.at("path").get<std::string>();
                    if (j.contains("query")) h.query = j.at("query").get<std::string>();
                    h.remaining = j.value("times", 1);
                    h.skip = j.value("skip", 0);
                    // Checked before the hold is added. Zero is valid for both: no requests
                    // skipped, and no limit on how many are held.
                    if (h.remaining < 0 || h.skip < 0) {
                      throw std::invalid_argument("times and skip must not be negative");
                    }
                    std::lock_guard<std::mutex> lock(state.mu);
                    state.holds.push_back(std::move(h));
                    JsonReply(res, 200, {{"ok", true}});
                  }));

  // {"method", "path"}: the held requests go on to be answered, and the hold ends.
  ctx.server.Post("/_standin/release",
                  WithJsonBody([&state](const Json& j, httplib::Response& res) {
                    // Both keys must be present, but two empty strings release everything, as
                    // ReleaseHeld describes.
                    const std::string method = j.at("method").get<std::string>();
                    const std::string path = j.at("path").get<std::string>();
                    std::lock_guard<std::mutex> lock(state.mu);
                    const size_t n = ReleaseHeld(state, method, path);
                    JsonReply(res, 200, {{"ok", true}, {"released", n}});
                  }));

  ctx.server.Get("/_standin/requests", [&state](const httplib::Request&, httplib::Response& res) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Held until the reply is written, because the loop reads the recorded requests in place.
    std::lock_guard<std::mutex> lock(state.mu);
    for (const RecordedRequest& r : state.requests) list.push_back(RequestRecord(r));
    JsonReply(res, 200, list);
  });

  // How many connections were accepted so far, this one included.
  ctx.server.Get("/_standin/connections",
                 [&state](const httplib::Request&, httplib::Response& res) {
                   // An atomic read, so this route does not need the mutex.
                   JsonReply(res, 200, {{"accepted", state.connections.load()}});
                 });

  ctx.server.Post("/_standin/reset", [&state](const httplib::Request&, httplib::Response& res) {
    // Clears overrides, recorded requests and holds, and lets waiting requests go on so that none
    // stays blocked after its hold is gone. The stored functions and the connection count are
    // kept.
    std::lock_guard<std::mutex> lock(state.mu);
    state.overrides.clear();
    state.requests.clear();
    ReleaseHeld(state, "", "");
    // Comes after the clearing above, which is what frees the recorded bodies.
    GiveBackFreed();
    JsonReply(res, 200, {{"ok", true}});
  });

  // Replaces the stored functions with the ones given.
  ctx.server.Post("/_standin/functions",
                  WithJsonBody([&state](const Json& j, httplib::Response& res) {
                    if (!j.is_array())
                      throw std::invalid_argument("expected an array of functions");
                    // The whole array is parsed into a local list first, so one bad item leaves
                    // the stored functions as they were.
                    std::vector<StoredFunction> fns;
                    for (const Json& item : j) fns.push_back(ParseSeed(item));
                    std::lock_guard<std::mutex> lock(state.mu);
                    // The assignment destroys the previous functions and their bundles, which
                    // gives the next call memory to return.
                    state.functions = std::move(fns);
                    GiveBackFreed();
                    JsonReply(res, 200, {{"ok", true}, {"count", state.functions.size()}});
                  }));

  ctx.server.Get("/_standin/functions", [&state](const httplib::Request&, httplib::Response& res) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::lock_guard<std::mutex> lock(state.mu);
    for (const StoredFunction& fn : state.functions) list.push_back(StoredRecord(fn));
    JsonReply(res, 200, list);
  });
}

// The caller must hold state.mu, since both lists are changed here. Empty method and path together
// match everything; if just one is empty it is compared literally. A hold's query is not
// considered. Returns the number of waiting requests let go, not the number of holds removed.
size_t ReleaseHeld(State& state, const std::string& method, const std::string& path) {
  const auto matches = [&](const std::string& m, const std::string& p) {
    return (method.empty() && path.empty()) || (m == method && p == path);
  };
  std::erase_if(state.holds, [&](const Hold& h) { return matches(h.method, h.path); });
  size_t n = 0;
  // The flag is reached through a pointer and set before the entry is erased, so the waiting
  // request can learn of its release although it is no longer listed.
  std::erase_if(state.waiting, [&](const Waiting& w) {
    if (!matches(w.method, w.path)) return false;
    *w.released = true;
    ++n;
    return true;
  });
  // Wakes all waiters, since they share one condition variable and several may have been released
  // at once.
  state.released.notify_all();
  return n;
}

}  // namespace standin
