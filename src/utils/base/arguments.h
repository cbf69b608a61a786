// The process's own command line, as the kernel shows it to every user of the machine
// (/proc/PID/cmdline, ps): a key given as a flag's value is overwritten there once it is parsed.
#pragma once

#include <string>
#include <vector>

namespace tarrow::utils {

// Keeps main's argv, whose strings HideArgumentValues overwrites; called once, first thing.
void KeepArguments(int argc, char** argv);

// Overwrites, in the kept argv, every word that is one of these values and every flag word that
// ends in one ("--key=V", "-kV", "-k=V"): the value's bytes become "***" followed by NULs (NULs
// alone when it is shorter). The values themselves, copies made by the parser, stay as they are.
// Without kept arguments (a test calling the handlers) it does nothing.
void HideArgumentValues(const std::vector<std::string>& values);

}  // namespace tarrow::utils
