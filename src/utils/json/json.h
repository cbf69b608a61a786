// Our JSON writer. The bytes we write are fixed: member order as given (or sorted when
// re-indenting), standard escapes plus \u003c \u003e \u0026 for < > &, \u2028 and \u2029 for the
// two line separators, invalid UTF-8 replaced by U+FFFD, numbers through a double in the shortest
// form that reads back (exponent form only from 1e21 up or below 1e-6). nlohmann::json is used
// for reading only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/base/result.h"

namespace tarrow::utils {

// Appends s as a quoted JSON string.
void AppendJSONString(std::string& out, std::string_view s);

// Appends a number written as a double in the shortest form (1, 1.5, 1e+21, 1e-7).
void AppendJSONNumber(std::string& out, double d);

// Parses exactly one JSON value (white space around it allowed, nothing after it), nested at
// most 10000 levels deep. nullopt when the text is not such a value.
std::optional<nlohmann::json> ParseJSON(std::string_view text);

// Receives the parts of one JSON value in document order (nlohmann's event interface). A handler
// stops the parse by returning false from an event after calling Fail with its reason; syntax
// errors arrive through parse_error, which records a readable reason.
class JSONHandler : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::json::exception& ex) override;
  bool binary(binary_t& val) override;

  // Records why the value is refused and returns false, so `return Fail("...")` stops the parse.
  bool Fail(std::string reason);
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Parses exactly one JSON value (white space around it allowed) and reports it to handler.
// Invalid UTF-8 reads as U+FFFD and an unpaired surrogate escape as \ufffd; nesting deeper than
// 10000 levels and a leading byte order mark are refused. The error text is the reason.
Status ParseJSONEvents(std::string_view text, JSONHandler& handler);

// The value again as indented JSON: two spaces a level, members sorted by name in byte order,
// "[]" and "{}" for empty containers, no trailing line break.
std::string IndentJSON(const nlohmann::json& value);

// A compact writer for the bodies we send: commas and colons are placed for the caller.
//   JSONWriter w; w.BeginObject(); w.Key("name"); w.String("x"); w.EndObject(); w.str();
class JSONWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Bool(bool b);
  void Number(double d);
  void Null();

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool needComma_ = false;
};

}  // namespace tarrow::utils
