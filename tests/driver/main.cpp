// e2e_driver BASE WORDS...: the tool as main() runs it, except that the management API is at
// BASE. Only the end-to-end tests build and run it (for migrate against a stand-in on a port of
// its own); the released binary has no way to change the address.
#include <cstdio>

#include "cmd/commands.h"
#include "utils/base/arguments.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: e2e_driver MANAGEMENT_BASE [WORDS...]\n", stderr);
    return 2;
  }
  tarrow::utils::KeepArguments(argc, argv);
  return tarrow::cmd::RunAsProcess(std::vector<std::string>(argv + 2, argv + argc), argv[1]);
}
