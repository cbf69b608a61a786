// The deploy body read back by a strict multipart parser: the slug, the metadata and then every
// file in order, each file's bytes exactly as given whatever its name, and its name as sent (line
// breaks as %0D and %0A). Input: slug, then name and content pairs, separated by NUL bytes.
#include <optional>

#include "client/deploy.h"
#include "fuzz/fuzz_input.h"

namespace {

struct Part {
  std::string head, content;
};

// The parts of body, or nullopt when it is not exactly a sequence of delimited parts.
std::optional<std::vector<Part>> parseStrict(std::string_view body, const std::string& boundary) {
  const std::string first = "--" + boundary + "\r\n";
  const std::string delimiter = "\r\n--" + boundary;
  if (body.substr(0, first.size()) != first) return std::nullopt;
  body.remove_prefix(first.size());
  std::vector<Part> parts;
  for (;;) {
    const size_t headEnd = body.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return std::nullopt;
    Part p;
    p.head = body.substr(0, headEnd);
    body.remove_prefix(headEnd + 4);
    const size_t end = body.find(delimiter);
    if (end == std::string_view::npos) return std::nullopt;
    p.content = body.substr(0, end);
    parts.push_back(std::move(p));
    body.remove_prefix(end + delimiter.size());
    if (body == "--\r\n") return parts;
    if (body.substr(0, 2) != "\r\n") return std::nullopt;
    body.remove_prefix(2);
  }
}

// The quoted-string at the start of s, unescaped; s is left after it.
std::optional<std::string> unquote(std::string_view& s) {
  if (s.empty() || s[0] != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return out;
    } else {
      out += s[i];
    }
  }
  return std::nullopt;
}

std::string asSent(std::string_view name) {
  std::string out;
  for (char c : name) out += c == '\r' ? "%0D" : c == '\n' ? "%0A" : std::string(1, c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto pieces = tarrow::fuzz::splitNul(tarrow::fuzz::asText(data, size));
  std::vector<tarrow::model::FileItem> files;
  for (size_t i = 1; i + 1 < pieces.size(); i += 2) files.push_back({pieces[i], pieces[i + 1]});
  const auto body = tarrow::client::BuildMultipartBody(pieces[0], {"index.ts", "fn", true}, files);
  if (!body.ok()) __builtin_trap();
  const std::string prefix = "multipart/form-data; boundary=";
  if (body.value().contentType.rfind(prefix, 0) != 0) __builtin_trap();
  const auto parts =
      parseStrict(body.value().bytes, body.value().contentType.substr(prefix.size()));
  if (!parts || parts->size() != files.size() + 2) __builtin_trap();
  if ((*parts)[0].head != "Content-Disposition: form-data; name=\"slug\"") __builtin_trap();
  if ((*parts)[0].content != pieces[0]) __builtin_trap();
  for (size_t i = 0; i < files.size(); ++i) {
    const Part& p = (*parts)[i + 2];
    std::string_view head = p.head;
    const std::string lead = "Content-Disposition: form-data; name=";
    if (head.substr(0, lead.size()) != lead) __builtin_trap();
    head.remove_prefix(lead.size());
    const auto name = unquote(head);
    if (!name || head.substr(0, 11) != "; filename=") __builtin_trap();
    head.remove_prefix(11);
    const auto filename = unquote(head);
    if (!filename || *filename != *name || *name != asSent(files[i].Name)) __builtin_trap();
    if (head != "\r\nContent-Type: application/octet-stream") __builtin_trap();
    if (p.content != files[i].Content) __builtin_trap();
  }
  return 0;
}
