// The reader of the extraction program's output.
#include "client/download.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tarrow::client::DecodeDownloadedFiles(tarrow::fuzz::asText(data, size));
  return 0;
}
