// Errors are values. An Error carries its whole text; each layer that passes one on puts a short
// lower-case context in front ("failed to read response: " + cause), and the command handler
// prints it once inside its own line.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarrow {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }

  // "context: cause"
  Error Wrap(std::string_view context) const {
    std::string s;
    s.reserve(context.size() + 2 + text_.size());
    s.append(context).append(": ").append(text_);
    return Error(std::move(s));
  }

 private:
  std::string text_;
};

// Either a value or an Error. Check ok() before value().
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit on purpose
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// The outcome of an operation that yields nothing but may fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  const Error& error() const { return err_; }

 private:
  Error err_{std::string()};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tarrow
