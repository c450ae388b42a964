// Errors as values. An Error carries its own message and, optionally, the
// error that caused it; it prints as "message: cause" down the whole chain,
// so a caller can add context without losing the original reason.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace quorvel {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The message of this error alone, without its causes.
  const std::string& Message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* Cause() const { return cause_.get(); }
  // The innermost error of the chain.
  const Error& Root() const { return cause_ ? cause_->Root() : *this; }
  // "message: cause: cause of cause" ...
  std::string ToString() const {
    if (!cause_) return message_;
    return message_ + ": " + cause_->ToString();
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// Wraps `cause` with a message, printing as "message: cause".
inline Error Wrap(std::string message, Error cause) { return Error(std::move(message), std::move(cause)); }

// Either a value or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error, for operations that produce no value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::make_shared<Error>(std::move(error))) {}  // NOLINT
  static Status Ok() { return Status(); }

  bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }
  std::string ToString() const { return ok() ? std::string() : error_->ToString(); }

 private:
  std::shared_ptr<Error> error_;
};

}  // namespace quorvel
