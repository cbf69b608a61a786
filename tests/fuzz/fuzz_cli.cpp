// The command line: parsing, dispatch, help and suggestions, with every command's own work
// replaced by a stub, so that only the framework runs. Words are separated by NUL bytes.
#include <sstream>

#include "cmd/commands.h"
#include "fuzz/fuzz_input.h"

namespace {

void stubHandlers(tarrow::cli::Command& cmd) {
  if (cmd.run)
    cmd.run = [](tarrow::cli::Command&, const std::vector<std::string>&, tarrow::utils::Context&) {
      return 0;
    };
  for (const auto& child : cmd.Children()) stubHandlers(*child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  auto root = tarrow::cmd::NewRootCommand();
  stubHandlers(*root);
  std::ostringstream out, err;
  tarrow::utils::Context ctx{.io = {out, err}, .env = tarrow::utils::Environment()};
  tarrow::cli::Run(*root, tarrow::fuzz::splitNul(tarrow::fuzz::asText(data, size)), ctx);
  return 0;
}
