// The command tree. Each command file registers its command (its texts, flags and manual page)
// and declares, in its own header (cmd/<name>.h), the options record its flags are bound to and
// the handler that does the work from that record and the context: the cli::Handler it
// registers only forwards to it, so that a test runs a command from a record of its own, without
// words to parse. root.cpp builds the tree in the order of the file names and runs it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/connection.h"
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

// The child of parent with the given name; registration order guarantees it exists.
cli::Command& childNamed(cli::Command& parent, const std::string& name);

}  // namespace tarrow::cmd
