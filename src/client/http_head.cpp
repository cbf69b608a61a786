#include "client/http_head.h"

#include "utils/base/text.h"

namespace tarrow::client {

int StatusCodeOf(std::string_view statusLine) {
  const size_t sp = statusLine.find(' ');
  if (sp == std::string_view::npos) return 0;
  std::string_view code = statusLine.substr(sp + 1);
  code = code.substr(0, code.find(' '));
  if (code.size() != 3) return 0;
  const std::optional<uint64_t> value = utils::ParseDecimal(code);
  return value ? static_cast<int>(*value) : 0;
}

std::optional<uint64_t> ContentLengthOf(std::string_view value) {
  return utils::ParseDecimal(value);
}

}  // namespace tarrow::client
