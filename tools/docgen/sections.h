// The parts of a manual page that the command tree does not hold: what a command reads from the
// environment and from files, its exit status, notes on what it does behind the scenes, and
// examples for the commands whose help has none. Kept here rather than in the help texts, which
// stay as short as a terminal screen wants them.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace tarrow::docgen {

// One tagged paragraph: a variable or a file, and what it does.
struct Entry {
  std::string term;
  std::string text;  // help-text markup: blank lines part paragraphs
};

struct Sections {
  std::string exitStatus;          // help-text markup; empty: left out
  std::vector<Entry> environment;  // empty: the section is left out
  std::vector<Entry> files;        // empty: the section is left out
  std::string notes;               // help-text markup; empty: left out
  std::string examples;            // used when the command has no examples of its own
};

// What the page of this command adds, chosen by its path in the tree; nothing for a command it
// does not know.
Sections ExtraSections(const cli::Command& cmd);

}  // namespace tarrow::docgen
