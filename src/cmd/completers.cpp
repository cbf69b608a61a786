// What the shell completion offers for the values that name things: the instance's functions and
// secrets (asked of the instance with the settings the command itself would use), the function
// folders of the project, and folders on disk.
#include <dirent.h>

#include <algorithm>

#include "client/completion_names.h"
#include "cmd/commands.h"
#include "cmd/completers.h"
#include "cmd/function_files.h"
#include "config/config.h"
#include "utils/fs/file.h"

namespace tarrow::cmd {

namespace {

// The settings the command would use, or nullopt; never a word on any stream, since a failed
// completion must leave the user's command line as it was. The command's rules hold here too: a
// TAB never sends the user's own key to a URL that only a .env file names.
std::optional<model::Config> quietSettings(const ConnectionFlags& connection, utils::Context& ctx) {
  auto found = config::Load(ctx, connection.key, connection.url);
  if (!found.ok()) return std::nullopt;
  return std::move(found).value();
}

cli::Completions completeSlugs(const ConnectionFlags& connection, utils::Context& ctx) {
  cli::Completions out{{}, cli::kDirectiveNoFileComp};
  const auto cfg = quietSettings(connection, ctx);
  if (!cfg) return out;
  auto functions = client::FetchForCompletion(ctx.env, client::CompletionList::Functions,
                                              cfg->APIKey, cfg->APIUrl);
  if (!functions) return out;
  for (client::Named& f : *functions) {
    out.candidates.push_back({std::move(f.name), std::move(f.description)});
  }
  return out;
}

cli::Completions completeSecretNames(const ConnectionFlags& connection,
                                     const std::vector<std::string>& args, utils::Context& ctx) {
  cli::Completions out{{}, cli::kDirectiveNoFileComp};
  const auto cfg = quietSettings(connection, ctx);
  if (!cfg) return out;
  auto secrets = client::FetchForCompletion(ctx.env, client::CompletionList::Secrets, cfg->APIKey,
                                            cfg->APIUrl);
  if (!secrets) return out;
  for (client::Named& s : *secrets) {
    if (std::find(args.begin(), args.end(), s.name) == args.end()) {
      out.candidates.push_back({std::move(s.name), ""});
    }
  }
  return out;
}

}  // namespace

// The connection record is the tree's and outlives every completer of it.
cli::Completer slugCompleter(const ConnectionFlags& connection) {
  const ConnectionFlags* conn = &connection;
  return [conn](cli::Command&, const std::vector<std::string>&, utils::Context& ctx) {
    return completeSlugs(*conn, ctx);
  };
}

cli::Completer secretNameCompleter(const ConnectionFlags& connection) {
  const ConnectionFlags* conn = &connection;
  return [conn](cli::Command&, const std::vector<std::string>& args, utils::Context& ctx) {
    return completeSecretNames(*conn, args, ctx);
  };
}

cli::Completions completeFunctionFolders(cli::Command&, const std::vector<std::string>& args,
                                         utils::Context& ctx) {
  cli::Completions out{{}, cli::kDirectiveNoFileComp};
  if (!args.empty()) return out;  // deploy takes one function
  const std::string root = ctx.Path(kFunctionsDir);
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return out;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the directory stream is this function's own
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // The shared folder is imported by functions, never deployed as one; dot folders are
    // nobody's functions either.
    if (name.empty() || name[0] == '.' || name == kSharedFolder) continue;
    if (utils::IsDirectory(root + "/" + name)) out.candidates.push_back({name, ""});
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
