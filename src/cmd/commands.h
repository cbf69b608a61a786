// The command tree. Each command file registers its command record and flags; root.cpp builds
// the tree in the order of the file names and runs it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/hints.h"
#include "cmd/options.h"
#include "model/model.h"
#include "utils/base/context.h"

namespace tarrow::cmd {

// Builds the whole tree (without `help` and `completion`, which the framework adds). migrate asks
// the cloud management API at managementBase (without a trailing "/"); a tree that is only looked
// at (for the documentation, say) may leave it empty.
std::unique_ptr<cli::Command> NewRootCommand(std::string managementBase = {});

// Runs one command line (the words after the program name) in the context, with the management
// API at managementBase, and returns the exit status. A failed write to the context's standard
// output ends the command with status 1, reported on its standard error unless the reader has
// gone away (a closed pipe).
int Execute(const std::vector<std::string>& words, const std::string& managementBase,
            utils::Context& ctx);

// Runs one command line as a process does: the standard streams and environment, the working
// directory, SIGPIPE and SIGXFSZ ignored, the progress line on a terminal. main() gives the
// built-in management address; only the test driver gives another.
int RunAsProcess(const std::vector<std::string>& words, const std::string& managementBase);

// Registration, one function per command file. Those whose commands talk to an instance get the
// root's connection flags, which registerRoot binds to --key and --url.
void registerDelete(cli::Command& root, const ConnectionFlags& connection);
void registerDeploy(cli::Command& root, const ConnectionFlags& connection);
void registerDownload(cli::Command& root, const ConnectionFlags& connection);
void registerList(cli::Command& root, const ConnectionFlags& connection);
void registerMigrate(cli::Command& root, std::string managementBase);
void registerRoot(cli::Command& root, ConnectionFlags& connection);
void registerSecrets(cli::Command& root);
void registerSecretsList(cli::Command& root, const ConnectionFlags& connection);
void registerSecretsSet(cli::Command& root, const ConnectionFlags& connection);
void registerSecretsUnset(cli::Command& root, const ConnectionFlags& connection);
void registerSync(cli::Command& root);
void registerVersion(cli::Command& root);

// The connection settings from the --key and --url flags, the environment and .env, with where
// each was found; on failure prints the command's "❌ Configuration load failed" line and gives
// nullopt.
std::optional<Settings> loadSettings(const ConnectionFlags& connection, utils::Context& ctx);

// Completers for the shell completion (complete.cpp): the instance's function slugs with their
// names and its secret names not yet on the line, both asked of the instance the connection flags
// on the line name; the function folders under korvanta/functions, and folders on disk.
cli::Completer slugCompleter(const ConnectionFlags& connection);
cli::Completer secretNameCompleter(const ConnectionFlags& connection);
cli::Completions completeFunctionFolders(cli::Command& cmd, const std::vector<std::string>& args,
                                         utils::Context& ctx);
cli::Completions completeDirectories(cli::Command& cmd, const std::vector<std::string>& args,
                                     utils::Context& ctx);

// The child of parent with the given name; registration order guarantees it exists.
cli::Command& childNamed(cli::Command& parent, const std::string& name);

}  // namespace tarrow::cmd
