// A local stand-in for a Korvanta instance's edge-function API and for the cloud management API.
// It keeps functions and secrets in memory, checks credentials, records every request it gets,
// and can be told to misbehave (a given status, body or header, or a connection cut in the
// middle of a body) through its control routes under /_standin/. Tests and the demo start it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

namespace standin {

struct StoredFile {
  std::string name;     // as uploaded, e.g. index.ts or ../_shared/cors.ts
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
  std::string entrypointPath;
  std::vector<StoredFile> files;
  std::string eszip;      // the bundle served as the function's body
};

struct StoredSecret {
  std::string name;
  std::string value;      // kept for the stand-in only; never returned in the clear
  std::string updatedAt;
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;                 // 0: any free port
  std::string apiKey;           // the instance's API key (apiKey header)
  std::string managementToken;  // when set, the management API routes answer too
};

// Everything the routes share. Lock mu around every access to the vectors.
struct State {
  std::mutex mu;
  std::vector<StoredFunction> functions;
  std::vector<StoredSecret> secrets;
};

struct Context {
  httplib::Server& server;
  State& state;
  const Options& options;
};

// True when the apiKey header matches; otherwise answers 401 with a JSON error body.
bool CheckApiKey(const httplib::Request& req, httplib::Response& res, const Options& options);
// Answers with {"error": message} and the status.
void JsonError(httplib::Response& res, int status, const std::string& message);

// One registration function per group of routes, each in its own file.
void RegisterControlRoutes(Context& ctx);     // control.cpp: /_standin/...
void RegisterFunctionRoutes(Context& ctx);    // functions.cpp: list and delete
void RegisterDeployRoutes(Context& ctx);      // deploy.cpp: multipart deploy
void RegisterBodyRoutes(Context& ctx);        // body.cpp: bundle download (br, gzip, plain)
void RegisterSecretsRoutes(Context& ctx);     // secrets.cpp
void RegisterManagementRoutes(Context& ctx);  // management.cpp: /v1/projects/{ref}/...

}  // namespace standin
