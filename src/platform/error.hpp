#pragma once
// Errors are values: a message, an optional errno-like code (0 when none), the HTTP status of
// a server's refusal (0 when none), and, when the error wraps another, that cause.
// Result<T> holds a T or an Error; Result<void> holds nothing or an Error.
// std::expected is not used because clang 14 (the fuzzing compiler) cannot compile
// libstdc++ 12's <expected>; this small type builds with both compilers.

#include <cassert>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ostvane {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error of the operating system: the message and the errno value it stands for.
  Error(std::string message, int code) : message_(std::move(message)), code_(code) {}
  // An error whose message already includes the cause's text (the "%w" of a format).
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // A server's answer that was not accepted: the message and the reply's HTTP status.
  static Error refusal(std::string message, int httpStatus) {
    Error error(std::move(message));
    error.httpStatus_ = httpStatus;
    return error;
  }

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  int code() const { return code_; }
  // True when this error or any cause carries this code: callers ask what happened by its
  // number, never by a text that another error could happen to share.
  bool hasCode(int code) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->code_ == code) return true;
    }
    return false;
  }
  // The HTTP status of the refusal this error is or wraps; 0 when no server answered.
  int httpStatus() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->httpStatus_ != 0) return e->httpStatus_;
    }
    return 0;
  }
  // True when this error or any cause has exactly this message.
  bool is(std::string_view message) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->message_ == message) return true;
    }
    return false;
  }

 private:
  std::string message_;
  int code_ = 0;
  int httpStatus_ = 0;
  std::shared_ptr<const Error> cause_;
};

// wrap("failed to report system info", cause) -> "failed to report system info: <cause>", cause kept.
inline Error wrap(std::string_view context, Error cause) {
  std::string message(context);
  message += ": ";
  message += cause.message();
  return Error(std::move(message), std::move(cause));
}

// Marks the error alternative when constructing a Result, so that Result<Error>-like
// ambiguities can never arise: return fail("message") or return fail(error).
struct Failure {
  Error error;
};
inline Failure fail(Error error) { return Failure{std::move(error)}; }
inline Failure fail(std::string message) { return Failure{Error(std::move(message))}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}  // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(state_); }
  const T& value() const& { assert(has_value()); return std::get<0>(state_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { assert(!has_value()); return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(std::make_shared<const Error>(std::move(failure.error))) {}  // NOLINT
  Result(Error error) : error_(std::make_shared<const Error>(std::move(error))) {}  // NOLINT

  bool has_value() const { return error_ == nullptr; }
  explicit operator bool() const { return has_value(); }
  const Error& error() const { assert(!has_value()); return *error_; }

 private:
  std::shared_ptr<const Error> error_;
};

using Status = Result<void>;
inline Status ok() { return {}; }

}  // namespace ostvane
