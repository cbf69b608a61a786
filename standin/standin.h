// A local stand-in for a Korvanta instance's edge-function API and for the cloud management API.
// It keeps functions and secrets in memory, checks credentials, records every request it gets,
// and can be told to misbehave (a given status, body or header, a connection cut in the middle
// of a body, an answer held back until the test releases it) through its control routes under
// /_standin/. Tests and the demo start it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace standin {

struct StoredFile {
  std::string name;  // as uploaded, e.g. index.ts or ../_shared/cors.ts
  std::string content;
};

struct StoredFunction {
  std::string id;
  std::string slug;
  std::string name;
  std::string status = "ACTIVE";
  int32_t version = 0;
  int64_t createdAt = 0;  // milliseconds since the epoch
  int64_t updatedAt = 0;
  bool verifyJwt = true;
  bool importMap = false;
  std::string entrypointPath;
  std::string importMapPath;
  std::string ezbrSha256;
  std::vector<StoredFile> files;
  std::string eszip;  // the bundle served as the function's body
};

struct StoredSecret {
  std::string name;
  std::string value;  // kept for the stand-in only; never returned in the clear
  std::string updatedAt;
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;                 // 0: any free port
  std::string apiKey;           // the instance's API key (apiKey header)
  std::string managementToken;  // when set, the management API routes answer too
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A canned answer set up through POST /_standin/override, given instead of the normal one.
struct Override {
  std::string method;
  std::string path;  // compared with the path as sent and as decoded, without the query
  std::optional<std::string> query;  // when set, the query as sent must be this too
  int status = 200;
  std::string body;
  HeaderList headers;
  std::optional<size_t> cutAfter;  // close the connection after this many bytes of the body
  // "close": the request is read whole, then the connection is closed without a byte of answer;
  // "reset": the same, ended by a reset instead of an orderly close. Empty: answer.
  std::string drop;
  int remaining = 1;  // requests still to answer; 0: every one until reset
};

// Answers held back, set up through POST /_standin/hold: the next `remaining` requests with this
// method and path (0: every one) wait, after they are recorded, until POST /_standin/release
// names the same method and path.
struct Hold {
  std::string method;
  std::string path;                  // compared as Override::path
  std::optional<std::string> query;  // as Override::query
  int remaining = 1;
  int skip = 0;  // matching requests let through before the hold begins
};

// A request that waits for its release.
struct Waiting {
  std::string method;
  std::string path;
  std::shared_ptr<bool> released;
};

// One request as it arrived (control routes are not recorded).
struct RecordedRequest {
  uint64_t seq = 0;         // its number in arrival order
  uint64_t connection = 0;  // the number of the connection it came on, from 1 in accept order
  bool waiting = false;     // held back, not yet answered
  // Requests received and not yet answered when this one came, itself included.
  size_t inFlight = 0;
  std::string method;
  std::string target;  // the request target exactly as sent
  std::string path;    // the part of target before "?", still percent-encoded
  std::string query;   // the part after "?", as sent
  HeaderList headers;
  std::string body;  // the first kRecordedBodyLimit bytes
  size_t bodySize = 0;
  std::string bodySha256;  // of the whole body, hex
};
constexpr size_t kRecordedBodyLimit = 32u << 20;

// Everything the routes share. Lock mu around every access to the vectors.
struct State {
  std::mutex mu;
  std::vector<StoredFunction> functions;
  std::vector<StoredSecret> secrets;
  std::vector<Override> overrides;
  std::vector<RecordedRequest> requests;
  uint64_t nextSeq = 0;
  size_t open = 0;  // requests received and not yet answered
  std::vector<Hold> holds;
  std::vector<Waiting> waiting;
  std::condition_variable released;  // notified whenever waiting requests are let go
  // Connections accepted so far, control ones included; each is kept open between requests.
  std::atomic<uint64_t> connections{0};
};

// Lets every held request go that matches method and path (every one when both are empty) and
// forgets the matching holds; returns how many were let go. Call with state.mu held.
size_t ReleaseHeld(State& state, const std::string& method, const std::string& path);

// The server with a route table of our own in front of httplib's. Every request passes through
// one dispatcher that records it, applies an override if one matches, and only then looks for
// the route; the body is always read raw first (a multipart body is also split into req.files),
// so the log holds the exact bytes. Routes are matched in the order registered against the path
// as sent, still percent-encoded, so that an encoded "/" stays inside its segment: take path
// parameters with PathParam, which decodes them. Register with Get/Post/Put/Patch/Delete as on
// httplib::Server.
class Router : public httplib::Server {
 public:
  explicit Router(State& state);

  Router& Get(const std::string& pattern, Handler handler);
  Router& Post(const std::string& pattern, Handler handler);
  Router& Put(const std::string& pattern, Handler handler);
  Router& Patch(const std::string& pattern, Handler handler);
  Router& Delete(const std::string& pattern, Handler handler);

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  Router& Add(const char* method, const std::string& pattern, Handler handler);
  void Dispatch(httplib::Request& req, httplib::Response& res);
  void Route(httplib::Request& req, httplib::Response& res, const std::string& rawPath);

  State& state_;
  std::vector<struct Route> routes_;
};

struct Context {
  Router& server;
  State& state;
  const Options& options;
};

// The i-th group of the route's pattern, percent-decoded ("+" stays "+").
std::string PathParam(const httplib::Request& req, size_t i);
// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);
// The listed form of a function: the twelve members id ... ezbr_sha256, in that order.
nlohmann::ordered_json FunctionRecord(const StoredFunction& fn);

// True when the apiKey header matches; otherwise answers 401 with a JSON error body.
bool CheckApiKey(const httplib::Request& req, httplib::Response& res, const Options& options);
// Gives the memory that a dropped function or a reset freed back to the system, so that repeated
// large deploys (a benchmark's) keep the stand-in's size that of what it stores.
void GiveBackFreed();
// Answers with {"error": message} and the status.
void JsonError(httplib::Response& res, int status, const std::string& message);
// Answers with the JSON value and the status.
void JsonReply(httplib::Response& res, int status, const nlohmann::ordered_json& value);

// One registration function per group of routes, each in its own file.
void RegisterControlRoutes(Context& ctx);     // control.cpp: /_standin/...
void RegisterFunctionRoutes(Context& ctx);    // functions.cpp: list and delete
void RegisterDeployRoutes(Context& ctx);      // deploy.cpp: multipart deploy
void RegisterBodyRoutes(Context& ctx);        // body.cpp: bundle download (br, gzip, plain)
void RegisterSecretsRoutes(Context& ctx);     // secrets.cpp
void RegisterManagementRoutes(Context& ctx);  // management.cpp: /v1/projects/{ref}/...

}  // namespace standin
