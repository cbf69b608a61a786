// The texts of the manual pages that several commands share: what a command reads from the
// environment and from files, its exit status, and notes on what it does behind the scenes. Each
// command's registration puts together its own page from them (cli::Command::manual).
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace tarrow::cmd {

// Whose page a shared text is written for, so that it tells what applies there.
enum class Page {
  Tool,        // tarrow's own page: every command
  Command,     // one command that talks to one instance
  Completion,  // completion and each shell's
};

// ENVIRONMENT: KORVANTA_API_KEY and KORVANTA_API_URL, and the rule of a flag against its variable.
std::vector<cli::ManualEntry> settingsVariables(Page page);
// ENVIRONMENT: proxies and certificate authorities.
std::vector<cli::ManualEntry> proxyVariables();
// ENVIRONMENT: the idle limit and the progress line (bodies: a command that moves bodies, whose
// line tells how far they have got; otherwise only the waiting line), then proxyVariables().
std::vector<cli::ManualEntry> requestVariables(bool bodies);
// ENVIRONMENT: where Deno is looked for and where its script is written.
// transfers: on a page of sync or migrate, whose files beyond their budget wait there too.
std::vector<cli::ManualEntry> denoVariables(bool transfers);
// ENVIRONMENT: the memory budget of sync and migrate, and where the files beyond it wait.
cli::ManualEntry aheadVariable();

// FILES: the .env file and its syntax.
cli::ManualEntry dotEnvFile(Page page);
// FILES: the function folders that deploy uploads.
std::vector<cli::ManualEntry> functionFolders();
// FILES: the folder download writes.
cli::ManualEntry downloadFolder();
// FILES: the secrets file of secrets set.
cli::ManualEntry secretsFile();
// FILES: the installed completion files.
std::vector<cli::ManualEntry> completionFiles();

// NOTES: the bundle reader and when Deno is needed.
std::string denoNote();
// NOTES: what sync and migrate carry over.
std::string transferNote();
// NOTES: what completion asks the instance, and whom.
std::string completionNote();
// NOTES: that an installed tarrow completes in bash, zsh and fish without a startup line.
std::string installedCompletionNote();
// NOTES: a stalled request, and the hints of errors with a likely cause.
std::string waitingNote();

// EXIT STATUS of a command that talks to one instance.
std::string exitGeneral();

// The page of a command that talks to one instance: the exit status above, the settings,
// request and proxy variables (bodies as for requestVariables), .env and the stall note. A
// command adds what is its own.
cli::Manual instanceManual(bool bodies);
// The page of sync and migrate: both sides from flags, the bundles read on the way.
cli::Manual transferManual();
// The pages of completion and of each shell's.
cli::Manual completionManual();

}  // namespace tarrow::cmd
