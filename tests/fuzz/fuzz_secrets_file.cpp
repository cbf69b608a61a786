// The secrets file parser on any file content.
#include "cmd/secrets_file.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto secrets = tarrow::cmd::loadSecretsFromFile(
      tarrow::fuzz::scratchFile(tarrow::fuzz::asText(data, size), ".secrets"));
  if (!secrets.ok()) return 0;
  for (const auto& s : secrets.value()) {
    if (s.Name.empty() || s.Name.rfind("KORVANTA_", 0) == 0) __builtin_trap();
  }
  return 0;
}
