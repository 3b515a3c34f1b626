// Errors as values: a message, an optional wrapped cause, and an optional kind/code
// so callers can ask "is this a status error with code 422" anywhere in a chain.
//
// One way to fail and propagate: `return Fail("text")`, `return Fail(r.error())`,
// `return FailWrap("step", r.error())` — never a bare std::unexpected.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vx {

// What went wrong, for callers that act on it; the message says it to people. The code's
// meaning depends on the kind (errno, HTTP status, PulseAudio or transport number).
enum class ErrorKind : std::uint8_t {
  kUnspecified,       // only the message matters
  kCanceled,          // the caller canceled ("context canceled")
  kDeadlineExceeded,  // a deadline passed ("context deadline exceeded")
  kNotFound,          // a file or entry that does not exist
  kAborted,           // the caller stopped an exchange part-way
  kTransport,         // the network exchange failed; code = the transport library's number
  kHTTPStatus,        // a service answered with a failure; code = the HTTP status
  kErrno,             // a system call failed; code = the errno value
  kPulse,             // PulseAudio refused; code = the PulseAudio error number
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kUnspecified, int code = 0)
      : message_(std::move(message)), kind_(kind), code_(code) {}

  // An error whose text is `message` (usually "<step>: <cause text>") and whose cause stays
  // reachable through cause()/Is()/Find().
  static Error Wrapping(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // First error in the chain (this one included) of the given kind, or null.
  const Error* Find(ErrorKind kind) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->kind_ == kind) return e;
    }
    return nullptr;
  }
  bool Is(ErrorKind kind) const { return Find(kind) != nullptr; }
  // True when the chain holds an error of `kind` with `code`.
  bool Is(ErrorKind kind, int code) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->kind_ == kind && e->code_ == code) return true;
    }
    return false;
  }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kUnspecified;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// "prefix: cause" with the cause kept (the "%w" of the error texts).
inline Error Wrap(std::string_view prefix, Error cause) {
  std::string msg;
  msg.reserve(prefix.size() + 2 + cause.message().size());
  msg.append(prefix).append(": ").append(cause.message());
  return Error::Wrapping(std::move(msg), std::move(cause));
}

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> FailWrap(std::string_view prefix, Error cause) {
  return std::unexpected(Wrap(prefix, std::move(cause)));
}

}  // namespace vx

// fmt prints an Error as its message (the "%v" of an error).
template <>
struct fmt::formatter<vx::Error> : fmt::formatter<std::string_view> {
  auto format(const vx::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
