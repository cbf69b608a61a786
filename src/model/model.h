// The records shared between commands and clients.
#pragma once

#include <cstdint>
#include <optional>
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

// Where the bytes of a file to deploy lie when they are not held in memory: a stretch of a file on
// disk, read only as the deploy sends it. The file must then still be the one that was seen (the
// same device and inode, a regular file) and hold the stretch: exactly size bytes when it is
// the whole file, at least offset + size otherwise.
struct DiskSpan {
  std::string path;  // opened as it is, a link followed
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool whole = false;
};

// One source file to deploy: a "/"-separated path relative to the loaded directory, and the
// file's bytes, unchanged: in Content, or, when Disk is set, on disk.
struct FileItem {
  std::string Name;
  std::string Content;
  std::optional<DiskSpan> Disk{};

  uint64_t Size() const { return Disk ? Disk->size : Content.size(); }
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
