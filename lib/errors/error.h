// Errors as values: a message of this layer, what kind of failure it is, and, optionally, the
// cause it wraps.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace nc {

// What went wrong, for code that decides by it; the words are for people and never tested by
// code. A kind exists only where some code decides by it: a failure nothing treats apart is
// kOther, however it is worded. A context added around a cause is of kind kOther and leaves the
// cause's kind reachable.
enum class ErrorKind {
  kOther,
  // No answer before the deadline. A lookup that ran out of the HTTP request's time ends the
  // request as its time-out.
  kTimeout,
  // A name that does not exist, or has no record of the type. A hashed certificate file that
  // is not there ends the trust store's walk of that hash.
  kNotFound,
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}
  // Wraps `cause`: text() reads "message: cause text" and the cause stays reachable.
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // This layer's own words, without the cause.
  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }
  // The whole chain, "context: cause: ...".
  std::string text() const;
  // Whether this error or any cause it wraps is of `kind`.
  bool is(ErrorKind kind) const;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kOther;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Expected = std::expected<T, Error>;

// Success of an operation that yields no value.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected(Error(std::move(message), kind));
}
inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected(Error(std::move(message), std::move(cause)));
}

}  // namespace nc

template <>
struct fmt::formatter<nc::Error> : fmt::formatter<std::string> {
  template <class Ctx>
  auto format(const nc::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(e.text(), ctx);
  }
};
