// The numbers in a response's head, read by one parser: the status code of a status line and the
// length a Content-Length header claims.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarrow::client {

// The status code of a status line without its line break ("HTTP/1.1 200 OK", "HTTP/2 404"):
// the three digits after the first space, followed by a space or the end; 0 when they are not
// there ("HTTP/1.1 20", "HTTP/1.1 2000", "HTTP/1.1 +20").
int StatusCodeOf(std::string_view statusLine);

// The byte count of a Content-Length value: decimal digits alone, at most 2^63 - 1 (the most a
// transfer can count); nullopt for anything else (a sign, a list, a larger number).
std::optional<uint64_t> ContentLengthOf(std::string_view value);

// The length that all the Content-Length values of one response (each header's value, in order; at
// least one) claim together: each a byte count or a list of them ("12, 12"), and every count the
// same. nullopt when any is not a byte count or two disagree ("2, 3", or one header of 2 and one of
// 3): the body's end is then unknown, and no part of it can be trusted.
std::optional<uint64_t> ClaimedLength(const std::vector<std::string_view>& values);

}  // namespace tarrow::client
