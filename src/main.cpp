// tarrow: the command line as given, with the built-in management API address.
#include "build_info.h"
#include "cmd/commands.h"
#include "utils/base/arguments.h"

int main(int argc, char** argv) {
  tarrow::utils::KeepArguments(argc, argv);
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  return tarrow::cmd::RunAsProcess(words, tarrow::buildinfo::kManagementAPIBase);
}
