// Errors are values. An Error carries its whole text; each layer that passes one on puts a short
// lower-case context in front ("failed to read response: " + cause), and the command handler
// prints it once inside its own line. A function that can fail returns a Status (nothing else to
// give) or a Result<T>; the few failures that a caller tells apart carry a kind besides the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarrow {

// The failures that callers branch on; every other one is Unclassified and only its text counts.
enum class ErrorKind {
  Unclassified,
  HttpCreate,      // no request can be made from the URL
  HttpSend,        // no response arrived: connection, name lookup, TLS, redirect limit, bad scheme
  HttpRead,        // a response arrived but its body could not be read to its end
  NotRegularFile,  // a file to read is a FIFO, socket or device (a directory is Unclassified)
  TooLarge,        // a file to read holds more than its reader takes
  NotInPath,       // a program to run is in no folder of PATH
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Unclassified)
      : text_(std::move(text)), kind_(kind) {}

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }

  // "context: cause", of the same kind.
  Error Wrap(std::string_view context) const {
    std::string s;
    s.reserve(context.size() + 2 + text_.size());
    s.append(context).append(": ").append(text_);
    return Error(std::move(s), kind_);
  }

 private:
  std::string text_;
  ErrorKind kind_;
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

// Keeps the first of several failures and drops the later ones, for work that goes on after a
// failure (a child is still reaped) and reports the first at the end.
class FirstFailure {
 public:
  // Keeps st's error when none is kept yet.
  void Keep(const Status& st) {
    if (!st.ok() && !first_) first_ = st.error();
  }
  void Keep(const Error& error) {
    if (!first_) first_ = error;
  }

  bool failed() const { return first_.has_value(); }
  // The first failure kept, or ok.
  Status status() const {
    if (first_) return *first_;
    return {};
  }
  // status(), and nothing kept any more: the next failure is a first one again.
  Status Take() {
    Status st = status();
    first_.reset();
    return st;
  }

 private:
  std::optional<Error> first_;
};

// Drops a Status whose failure, if any, is kept and reported elsewhere (by a FirstFailure that
// hands it on later); the call says so instead of discarding the result without a word.
inline void FailureKeptElsewhere(const Status& /*kept*/) {}

}  // namespace tarrow
