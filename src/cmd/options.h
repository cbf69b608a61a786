// Each command's options record, whose fields its flags are bound to when it is registered (the
// parse fills them before the handler runs), and the handler that does the command's work from
// that record and the context. The cli::Handler a command registers only forwards to it, so that a
// test can run a command from a record of its own, without words to parse.
#pragma once

#include <string>
#include <vector>

#include "utils/base/context.h"

namespace tarrow::cmd {

// The root's persistent --key and --url: one record for the whole tree, which owns it. The
// commands that talk to an instance point at it from their options.
struct ConnectionFlags {
  std::string key{};  // -k/--key
  std::string url{};  // -u/--url
};

struct DeleteOptions {
  const ConnectionFlags* connection = nullptr;
  std::string slug{};  // -s/--slug
};
int runDelete(const DeleteOptions& opts, utils::Context& ctx);

struct DeployOptions {
  const ConnectionFlags* connection = nullptr;
  std::string dir{};         // -d/--dir; empty: korvanta/functions/<function-name>
  std::string name{};        // -n/--name, the display name; empty: the function's name
  bool noVerifyJWT = false;  // --no-verify-jwt
};
// name: the function's, its slug on the instance (the command's one argument).
int runDeploy(const DeployOptions& opts, const std::string& name, utils::Context& ctx);

struct DownloadOptions {
  const ConnectionFlags* connection = nullptr;
  std::string slug{};        // -s/--slug
  std::string output = ".";  // -o/--output
};
int runDownload(const DownloadOptions& opts, utils::Context& ctx);

// list, secrets list and secrets unset have no flags of their own: the connection is all.
int runList(const ConnectionFlags& connection, utils::Context& ctx);
int runSecretsList(const ConnectionFlags& connection, utils::Context& ctx);
int runSecretsUnset(const ConnectionFlags& connection, const std::vector<std::string>& names,
                    utils::Context& ctx);

struct SecretsSetOptions {
  const ConnectionFlags* connection = nullptr;
  std::string envFile{};  // --env-file; "-": standard input
};
int runSecretsSet(const SecretsSetOptions& opts, const std::vector<std::string>& pairs,
                  utils::Context& ctx);

// The flags sync and migrate share, declared and bound by AddTransferFlags (transfer.h).
struct TransferFlags {
  std::string slug{};       // -s/--slug, when all is false
  bool all = false;         // --all
  std::string name{};       // -n/--name, a display name for a single function only
  std::string targetURL{};  // --target-url
  std::string targetKey{};  // --target-key
};

struct SyncOptions {
  TransferFlags transfer{};
  std::string sourceKey{};  // --source-key
  std::string sourceURL{};  // --source-url
};
int runSync(const SyncOptions& opts, utils::Context& ctx);

struct MigrateOptions {
  TransferFlags transfer{};
  std::string sourceRef{};    // --source-ref, the cloud project
  std::string sourceToken{};  // --source-token, a personal access token
  // The cloud management API's base address, without a trailing "/": the tree's, which main()
  // gives as the built-in one; nothing a user sets on the command line or in the environment
  // changes it.
  std::string managementBase{};
};
int runMigrate(const MigrateOptions& opts, utils::Context& ctx);

}  // namespace tarrow::cmd
