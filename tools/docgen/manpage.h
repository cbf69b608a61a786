// Manual pages written from the command tree: one page per command, named after its path
// ("tarrow-secrets-set"), with the tree's own names, flags, defaults, help texts and examples,
// and what each command's registration adds for its page (cli::Command::manual).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace tarrow::docgen {

// What the page footer and header carry besides the tree.
struct PageInfo {
  std::string version;  // "0.0.5"
  std::string date;     // "2026-03-17"; empty: none
};

// How a piece of text stands in roff: prose keeps its hyphens except in front of flag names,
// code turns every hyphen into a minus so that it can be copied into a shell.
enum class TextKind { Prose, Code };

// One input line as a roff text line: backslashes escaped, hyphens as the kind asks, and a
// leading "." or "'" kept from being read as a request.
std::string RoffLine(std::string_view line, TextKind kind);

// "tarrow-secrets-set": the command path with dashes.
std::string PageName(const cli::Command& cmd);

// Every command that help shows, the root first, each before its subcommands.
std::vector<const cli::Command*> DocumentedCommands(const cli::Command& root);

// The whole page of one command, in section 1.
std::string ManPage(const cli::Command& cmd, const PageInfo& info);

}  // namespace tarrow::docgen
