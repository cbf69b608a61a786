/*
 * Helpers for the route handlers: the API key check, JSON and error replies, decoded path
 * captures, SHA-256 as lowercase hex and a way to hand freed memory back to the system.
 * CheckApiKey refuses through JsonError, which goes through JsonReply, so errors and results are
 * serialised alike. When CheckApiKey returns false the 401 is already in the response, and the
 * handler has to return without writing another answer.
 */
#include <malloc.h>
#include <openssl/evp.h>

#include <memory>

#include "standin.h"

namespace standin {
namespace {

// Returns -1 for a character that is not a hex digit, which PercentDecode uses as its test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences become their byte; a "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // i + 2 must still be an index into s, so a "%4" at the end is copied as it is. "%2F" gives 2
    // * 16 + 15 = 47, the byte "/".
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// With an empty options.apiKey no request passes, not even one that sends an empty header.
bool CheckApiKey(const httplib::Request& req, httplib::Response& res, const Options& options) {
  if (!options.apiKey.empty() && req.has_header("apiKey") &&
      req.get_header_value("apiKey") == options.apiKey) {
    return true;
  }
  JsonError(res, 401, req.has_header("apiKey") ? "Invalid API key" : "Missing API key");
  return false;
}

void JsonError(httplib::Response& res, int status, const std::string& message) {
  JsonReply(res, status, nlohmann::ordered_json{{"error", message}});
}

void JsonReply(httplib::Response& res, int status, const nlohmann::ordered_json& value) {
  res.status = status;
  // The replace handler turns invalid UTF-8 into U+FFFD. The default handler would throw here, and
  // messages can echo raw request bytes such as a slug.
  res.set_content(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

std::string PathParam(const httplib::Request& req, size_t i) {
  // Index 0 is the whole match and 1 the first capture; an index past the last capture gives "".
  if (i >= req.matches.size()) return "";
  return PercentDecode(req.matches[i].str());
}

// Asks glibc to return free heap pages to the system, so it only helps after the large strings
// have been destroyed.
void GiveBackFreed() { malloc_trim(0); }

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // High nibble first, so the 32 digest bytes become 64 characters.
  for (unsigned int k = 0; k < len; ++k) {
    out += kHex[digest[k] >> 4];
    out += kHex[digest[k] & 15];
  }
  return out;
}

}  // namespace standin
