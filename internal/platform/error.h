#pragma once
// Failures travel as values: an Error carries its full lower-case message
// (causes already appended after ": ") and keeps the cause for inspection.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace platform {

// Codes let callers test for a kind of failure without matching message text.
namespace code {
inline constexpr std::string_view kNotFound = "not_found";            // no row, no file
inline constexpr std::string_view kCanceled = "canceled";             // the caller went away
inline constexpr std::string_view kDeadlineExceeded = "deadline_exceeded";
inline constexpr std::string_view kConflict = "conflict";             // a unique value already taken
}  // namespace code

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string code = {}, std::shared_ptr<const Error> cause = nullptr)
      : message_(std::move(message)), code_(std::move(code)), cause_(std::move(cause)) {}

  const std::string& message() const { return message_; }
  const std::string& code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True when this failure or any failure it wraps carries the code.
  bool Is(std::string_view wanted) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->code_ == wanted) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::string code_;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// "context: cause", keeping the cause (the %w of the message formats).
inline Error Wrap(const Error& cause, std::string_view context) {
  return Error(fmt::format("{}: {}", context, cause.message()), {}, std::make_shared<const Error>(cause));
}

template <class... Args>
std::unexpected<Error> Fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Errorf(format, std::forward<Args>(args)...));
}

inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

inline std::unexpected<Error> FailWrap(const Error& cause, std::string_view context) {
  return std::unexpected(Wrap(cause, context));
}

inline Error NotFound(std::string message) { return Error(std::move(message), std::string(code::kNotFound)); }
inline Error Conflict(std::string message) { return Error(std::move(message), std::string(code::kConflict)); }

}  // namespace platform

template <>
struct fmt::formatter<platform::Error> : fmt::formatter<std::string_view> {
  auto format(const platform::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
