/*
 * Turns the status line and Content-Length values of a response into numbers, with 0 or nullopt
 * for malformed input, on which onHeader ends the transfer.
 */
#include "client/http_head.h"

#include <cstdint>

#include "utils/base/text.h"

namespace tarrow::client {

int StatusCodeOf(std::string_view statusLine) {
  const size_t sp = statusLine.find(' ');
  if (sp == std::string_view::npos) return 0;
  std::string_view code = statusLine.substr(sp + 1);
  // Without a second space find gives npos, and substr then keeps the whole rest, as in "HTTP/2
  // 404".
  code = code.substr(0, code.find(' '));
  // Three characters bound the value to 999, so the cast to int below cannot overflow.
  if (code.size() != 3) return 0;
  const std::optional<uint64_t> value = utils::ParseDecimal(code);
  return value ? static_cast<int>(*value) : 0;
}

std::optional<uint64_t> ContentLengthOf(std::string_view value) {
  const std::optional<uint64_t> n = utils::ParseDecimal(value);
  if (!n || *n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return n;
}

std::optional<uint64_t> ClaimedLength(const std::vector<std::string_view>& values) {
  std::optional<uint64_t> claimed;
  for (std::string_view value : values) {
    for (std::string_view item : utils::Split(value, ',')) {
      const std::optional<uint64_t> n = ContentLengthOf(utils::TrimSpace(item));
      if (!n || (claimed && *claimed != *n)) return std::nullopt;
      claimed = n;
    }
  }
  // An empty list also ends as nullopt, just like a bad length, so onHeader calls this only once
  // it has found a value.
  return claimed;
}

}  // namespace tarrow::client
