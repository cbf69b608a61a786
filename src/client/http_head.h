// The numbers in a response's head, read by one parser: the status code of a status line and the
// length a Content-Length header claims.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarrow::client {

// The status code of a status line without its line break ("HTTP/1.1 200 OK", "HTTP/2 404"):
// the three digits after the first space, followed by a space or the end; 0 when they are not
// there ("HTTP/1.1 20", "HTTP/1.1 2000", "HTTP/1.1 +20").
int StatusCodeOf(std::string_view statusLine);

// The byte count of a Content-Length value: decimal digits alone; nullopt for anything else (a
// sign, a list, a number beyond 64 bits).
std::optional<uint64_t> ContentLengthOf(std::string_view value);

}  // namespace tarrow::client
