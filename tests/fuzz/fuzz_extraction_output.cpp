// The reader of the extraction program's output.
#include "bundle/output.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tarrow::bundle::ReadExtractionOutput(tarrow::fuzz::asText(data, size));
  return 0;
}
