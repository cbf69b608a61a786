#include "config/config.h"

#include <new>

#include "utils/base/text.h"
#include "utils/fs/file.h"

namespace tarrow::config {

namespace {

constexpr const char* kKeyName = "KORVANTA_API_KEY";
constexpr const char* kUrlName = "KORVANTA_API_URL";

constexpr const char* kMissingKey =
    "必须设置 API Key\n"
    "可以通过以下方式设置:\n"
    "1. 环境变量: export KORVANTA_API_KEY=xxx\n"
    "2. .env 文件: KORVANTA_API_KEY=xxx\n"
    "3. 命令行参数: -key xxx";

constexpr const char* kMissingUrl =
    "必须设置 API URL\n"
    "可以通过以下方式设置:\n"
    "1. 环境变量: export KORVANTA_API_URL=xxx\n"
    "2. .env 文件: KORVANTA_API_URL=xxx\n"
    "3. 命令行参数: -u xxx";

// A flag that the environment would silently override is refused instead: the user meant the
// flag, and a command sent to the instance the environment names could change the wrong one.
// Neither value is shown (a key is a secret, a URL may carry a password).
Status checkNoConflict(const utils::Context& ctx, const char* flagName, const char* envName,
                       const std::string& flagValue) {
  const std::string env = ctx.env.Get(envName).value_or("");
  if (env.empty() || flagValue.empty() || env == flagValue) return {};
  return Error(std::string("the flag ") + flagName + " and the environment variable " + envName +
               " hold different values; unset one of them (unset " + envName + ", or leave out " +
               flagName + ")");
}

// A .env file comes with whatever folder the command runs in, a cloned repository's too: a URL it
// names gets no key from elsewhere, so that the user's own key never goes to an address the
// folder chose. Neither value is shown.
Status checkKeyGoesWhereChosen(Source key, Source url) {
  if (url != Source::EnvFile || key == Source::EnvFile) return {};
  const std::string keySource =
      key == Source::Flag ? "the flag --key" : std::string("the environment variable ") + kKeyName;
  return Error(std::string("the API URL comes from the .env file and the API key from ") +
               keySource + "; the key is sent only to a URL you chose: put " + kKeyName +
               " in the .env file too, or give the URL by --url or " + kUrlName);
}

}  // namespace

EnvMap loadEnvFile(const std::string& path) try {
  EnvMap entries;
  // Any failure to read it (missing, not a regular file) is the same as no file.
  const auto content = utils::ReadRegularFile(path);
  if (!content.ok()) return entries;
  // The pieces are views into content, which must outlive the loop; the map stores its own copies.
  for (const std::string_view rawLine : utils::Split(content.value(), '\n')) {
    const std::string_view line = utils::TrimSpace(rawLine);
    if (line.empty() || line.front() == '#') continue;
    // Only the first "=" splits the line, so A=b=c gives the name A and the value b=c.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // A name that occurs twice keeps its last value.
    entries[std::string(utils::TrimSpace(line.substr(0, eq)))] =
        std::string(utils::TrimSpace(line.substr(eq + 1)));
  }
  return entries;
} catch (const std::bad_alloc&) {
  // Entries gathered before memory ran out are dropped too.
  return {};  // too large to hold is unreadable, as a missing file is
}

std::string getEnvVar(const utils::Context& ctx, const std::string& name,
                      const std::string& flagValue, const EnvMap& envFile) {
  std::string env = ctx.env.Get(name).value_or("");
  if (!env.empty()) return env;
  if (!flagValue.empty()) return flagValue;
  const auto it = envFile.find(name);
  return it != envFile.end() ? it->second : std::string();
}

Result<Located> LoadLocated(const utils::Context& ctx, const std::string& keyFlag,
                            const std::string& urlFlag) {
  const EnvMap envFile = loadEnvFile(ctx.Path(".env"));
  if (Status st = checkNoConflict(ctx, "--key", kKeyName, keyFlag); !st.ok()) return st.error();
  if (Status st = checkNoConflict(ctx, "--url", kUrlName, urlFlag); !st.ok()) return st.error();
  // The same order as getEnvVar's.
  const auto sourceOf = [&](const std::string& name, const std::string& flagValue) {
    if (ctx.env.GetNonEmpty(name)) return Source::Environment;
    return flagValue.empty() ? Source::EnvFile : Source::Flag;
  };
  Located found;
  found.config.APIKey = getEnvVar(ctx, kKeyName, keyFlag, envFile);
  found.config.APIUrl = getEnvVar(ctx, kUrlName, urlFlag, envFile);
  if (found.config.APIKey.empty()) return Error(kMissingKey);
  if (found.config.APIUrl.empty()) return Error(kMissingUrl);
  found.key = sourceOf(kKeyName, keyFlag);
  found.url = sourceOf(kUrlName, urlFlag);
  if (Status st = checkKeyGoesWhereChosen(found.key, found.url); !st.ok()) return st.error();
  return found;
}

Result<model::Config> Load(const utils::Context& ctx, const std::string& keyFlag,
                           const std::string& urlFlag) {
  auto found = LoadLocated(ctx, keyFlag, urlFlag);
  if (!found.ok()) return found.error();
  return std::move(found).value().config;
}

}  // namespace tarrow::config
