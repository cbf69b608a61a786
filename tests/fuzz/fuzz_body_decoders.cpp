// The body decoders: the first byte picks the coding, the rest is the body; nothing decoded is
// ever larger than the cap.
#include "bundle/decode.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const codings[] = {"br", "gzip", "identity"};
  const std::string coding = codings[data[0] % 3];
  (void)tarrow::client::DecodeBody(coding, std::string(tarrow::fuzz::asText(data + 1, size - 1)));
  return 0;
}
