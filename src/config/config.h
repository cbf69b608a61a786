// The connection settings of one instance: the API key and the API URL, taken from the
// environment, the --key/--url flags and a .env file in the working directory, in that order;
// environment and working directory are the context's.
#pragma once

#include <map>
#include <string>

#include "model/model.h"
#include "utils/base/context.h"
#include "utils/base/result.h"

namespace tarrow::config {

using EnvMap = std::map<std::string, std::string>;

// Resolves both settings; fails when either has no value in any source, when a flag and its
// environment variable both hold a value and the two differ (the environment would otherwise
// win without a word), and when the URL comes from the .env file but the key does not (the key
// would go to an address that the folder, not the user, chose). The values are handed on
// exactly as found, neither trimmed nor checked.
Result<model::Config> Load(const utils::Context& ctx, const std::string& keyFlag,
                           const std::string& urlFlag);

// Where a setting's value came from.
enum class Source { Environment, Flag, EnvFile };

struct Located {
  model::Config config;
  Source key = Source::Environment;
  Source url = Source::Environment;
};

// Load, also telling where each value was found.
Result<Located> LoadLocated(const utils::Context& ctx, const std::string& keyFlag,
                            const std::string& urlFlag);

// The KEY=VALUE entries of the file at path. Anything that cannot be read as a regular file
// (missing, unreadable, a directory, a FIFO) gives an empty map; malformed lines are skipped.
EnvMap loadEnvFile(const std::string& path);

// The context's environment variable when it is non-empty, else the flag value when non-empty,
// else the .env entry (even an empty one), else "".
std::string getEnvVar(const utils::Context& ctx, const std::string& name,
                      const std::string& flagValue, const EnvMap& envFile);

}  // namespace tarrow::config
