// The body decoders: the first byte picks the coding, the rest is the body; nothing decoded is
// ever larger than the cap.
#include "fuzz/fuzz_input.h"
#include "utils/decode/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const codings[] = {"br", "gzip", "identity"};
  const std::string coding = codings[data[0] % 3];
  // A small cap, so that a compression bomb ends at the cap instead of exhausting memory.
  constexpr size_t kCap = size_t{1} << 20;
  const auto decoded = tarrow::utils::DecodeBody(
      coding, std::string(tarrow::fuzz::asText(data + 1, size - 1)), kCap);
  if (decoded.ok() && decoded.value().size() > kCap) __builtin_trap();
  return 0;
}
