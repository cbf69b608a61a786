// The records shared between commands and clients.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarrow::model {

// Resolved connection settings; both fields are non-empty once resolved.
struct Config {
  std::string APIKey;
  std::string APIUrl;
};

// One deployed function as the instance lists it.
struct Function {
  std::string ID;              // "id"
  std::string Slug;            // "slug"
  std::string Name;            // "name"
  std::string Status;          // "status"
  int32_t Version = 0;         // "version"
  int64_t CreatedAt = 0;       // "created_at"
  int64_t UpdatedAt = 0;       // "updated_at"
  bool VerifyJWT = false;      // "verify_jwt"
  bool ImportMap = false;      // "import_map"
  std::string EntrypointPath;  // "entrypoint_path"
  std::string ImportMapPath;   // "import_map_path"
  std::string EzbrSha256;      // "ezbr_sha256"
};

// One source file to deploy: a "/"-separated path relative to the loaded directory, and the
// file's bytes, unchanged.
struct FileItem {
  std::string Name;
  std::string Content;
};

// The JSON metadata part of a deploy.
struct DeployMetadata {
  std::string EntrypointPath;  // "entrypoint_path"
  std::string Name;            // "name"
  bool VerifyJWT = true;       // "verify_jwt"
};

// One file unpacked from a bundle.
struct DownloadedFile {
  std::string Name;     // "name"
  std::string Content;  // "content"
};

struct SecretRequest {
  std::string Name;   // "name"
  std::string Value;  // "value"
};

struct SecretResponse {
  std::string Name;       // "name"
  std::string Value;      // "value": a SHA-256 digest of the value, never the value
  std::string UpdatedAt;  // "updated_at", shown as received
};

}  // namespace tarrow::model
