// The texts of the manual pages that several commands share: what a command reads from the
// environment and from files, its exit status, and notes on what it does behind the scenes. Each
// command's registration puts together its own page from them (cli::Command::manual).
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace tarrow::cmd {

// ENVIRONMENT: KORVANTA_API_KEY and KORVANTA_API_URL, and the rule of a flag against its variable.
std::vector<cli::ManualEntry> settingsVariables();
// ENVIRONMENT: the idle limit, the progress line, proxies and certificate authorities.
std::vector<cli::ManualEntry> networkVariables();
// ENVIRONMENT: where Deno is looked for and where its script is written.
std::vector<cli::ManualEntry> denoVariables();
// ENVIRONMENT: the memory budget of sync and migrate, and where the files beyond it wait.
cli::ManualEntry aheadVariable();

// FILES: the .env file and its syntax.
cli::ManualEntry dotEnvFile();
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
// NOTES: a stalled request, and the hints of errors with a likely cause.
std::string waitingNote();

// EXIT STATUS of a command that talks to one instance.
std::string exitGeneral();

// The page of a command that talks to one instance: the exit status above, the settings and
// network variables, .env and the stall note. A command adds what is its own.
cli::Manual instanceManual();
// The page of sync and migrate: both sides from flags, the bundles read on the way.
cli::Manual transferManual();
// The pages of completion and of each shell's.
cli::Manual completionManual();

}  // namespace tarrow::cmd
