// Errors as values: a message of this layer and, optionally, the cause it wraps.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace nc {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // Wraps `cause`: text() reads "message: cause text" and the cause stays reachable.
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // This layer's own words, without the cause.
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The whole chain, "context: cause: ...".
  std::string text() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Expected = std::expected<T, Error>;

// Success of an operation that yields no value.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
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
