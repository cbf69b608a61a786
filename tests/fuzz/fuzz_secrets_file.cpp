// The secrets file parser on any file content.
#include "cmd/secrets_file.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto secrets = tarrow::cmd::loadSecretsFromFile(
      tarrow::fuzz::scratchFile(tarrow::fuzz::asText(data, size), ".secrets"));
  if (!secrets.ok()) return 0;
  for (const auto& s : secrets.value()) {
    // Reserved names never pass, and no entry spans lines.
    if (s.Name.rfind("KORVANTA_", 0) == 0) __builtin_trap();
    if (s.Name.find_first_of("=\n") != std::string::npos) __builtin_trap();
    if (s.Value.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
