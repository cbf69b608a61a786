// The .env reader on any file content.
#include "config/config.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto entries = tarrow::config::loadEnvFile(
      tarrow::fuzz::scratchFile(tarrow::fuzz::asText(data, size), ".env"));
  for (const auto& [name, value] : entries) {
    // A name never holds the separator, and no entry spans lines.
    if (name.find_first_of("=\n") != std::string::npos) __builtin_trap();
    if (value.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
