// The secrets list and the management function list decoders.
#include "client/management.h"
#include "client/secrets.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = tarrow::fuzz::asText(data, size);
  (void)tarrow::client::DecodeSecrets(body);
  (void)tarrow::client::DecodeProjectSlugs(body);
  return 0;
}
