// What the shell completion offers for the values that name things: the instance's functions and
// secrets (asked of the instance with the settings the command itself would use), the function
// folders of the project, and folders on disk.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "client/list.h"
#include "client/secrets.h"
#include "cmd/commands.h"
#include "config/config.h"
#include "model/function_json.h"

namespace tarrow::cmd {

namespace {

// A completion request runs while the user waits at the prompt: a slow or dead instance gives
// nothing rather than a frozen shell.
constexpr std::chrono::milliseconds kInstanceTimeLimit{2000};

// The settings the command would use, or nullopt; never a word on any stream, since a failed
// completion must leave the user's command line as it was.
std::optional<model::Config> quietSettings(cli::Command& cmd, utils::Context& ctx) {
  auto cfg = config::Load(ctx, cmd.GetString("key"), cmd.GetString("url"));
  if (!cfg.ok()) return std::nullopt;
  return std::move(cfg).value();
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

cli::Completions completeSlugs(cli::Command& cmd, const std::vector<std::string>&,
                               utils::Context& ctx) {
  cli::Completions out{{}, cli::kDirectiveNoFileComp};
  const auto cfg = quietSettings(cmd, ctx);
  if (!cfg) return out;
  const client::Triple response =
      client::NewListClient(cfg->APIKey, client::ListURL(cfg->APIUrl)).List(kInstanceTimeLimit);
  if (response.error || response.status != 200) return out;
  auto functions = model::DecodeFunctions(response.body);
  if (!functions.ok()) return out;
  for (const model::Function& f : functions.value()) out.candidates.push_back({f.Slug, f.Name});
  return out;
}

cli::Completions completeSecretNames(cli::Command& cmd, const std::vector<std::string>& args,
                                     utils::Context& ctx) {
  cli::Completions out{{}, cli::kDirectiveNoFileComp};
  const auto cfg = quietSettings(cmd, ctx);
  if (!cfg) return out;
  const client::SecretsList list =
      client::NewSecretsClient(cfg->APIKey, cfg->APIUrl).ListSecrets(kInstanceTimeLimit);
  if (list.error) return out;
  for (const model::SecretResponse& s : list.secrets) {
    if (std::find(args.begin(), args.end(), s.Name) == args.end()) {
      out.candidates.push_back({s.Name, ""});
    }
  }
  return out;
}

cli::Completions completeFunctionFolders(cli::Command&, const std::vector<std::string>& args,
                                         utils::Context& ctx) {
  cli::Completions out{{}, cli::kDirectiveNoFileComp};
  if (!args.empty()) return out;  // deploy takes one function
  const std::string root = ctx.Path("korvanta/functions");
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // The shared folder is imported by functions, never deployed as one; dot folders are
    // nobody's functions either.
    if (name.empty() || name[0] == '.' || name == "_shared") continue;
    if (isDirectory(root + "/" + name)) out.candidates.push_back({name, ""});
  }
  ::closedir(dir);
  std::sort(out.candidates.begin(), out.candidates.end(),
            [](const cli::Candidate& a, const cli::Candidate& b) { return a.name < b.name; });
  return out;
}

cli::Completions completeDirectories(cli::Command&, const std::vector<std::string>&,
                                     utils::Context&) {
  return {{}, cli::kDirectiveDirsOnly};
}

}  // namespace tarrow::cmd
