// The function list decoder, and the response printer's re-indenting: indenting what it printed
// gives the same text again.
#include <sstream>

#include "cmd/response.h"
#include "fuzz/fuzz_input.h"
#include "model/function_json.h"
#include "utils/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = tarrow::fuzz::asText(data, size);
  (void)tarrow::model::DecodeFunctions(body);
  std::ostringstream printed;
  tarrow::cmd::PrintResponse(200, body, printed);
  if (const auto parsed = tarrow::utils::ParseJSON(body)) {
    const std::string once = tarrow::utils::IndentJSON(*parsed);
    const auto again = tarrow::utils::ParseJSON(once);
    if (!again || tarrow::utils::IndentJSON(*again) != once) __builtin_trap();
  }
  return 0;
}
