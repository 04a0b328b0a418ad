// Error values: every operation that can fail returns one, never throws.
//
// An Error is either "ok" (no error) or carries a message text and, when it
// wraps another error, that cause. Errors are immutable and cheap to copy
// (copies share one text and cause); they may be passed between threads
// freely. Result<T> holds, and owns, a value or a (non-ok) Error.
#ifndef ZARNU_BASE_ERROR_H_
#define ZARNU_BASE_ERROR_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

class [[nodiscard]] Error {
 public:
  // The ok value: no error.
  Error() = default;

  static Error New(std::string text);
  // "context: cause", keeping cause.
  static Error Wrap(std::string_view context, const Error& cause);
  // "cause: detail", keeping cause; the form used to append a program's
  // output to the way it failed.
  static Error WrapWithDetail(const Error& cause, std::string_view detail);

  bool ok() const { return rep_ == nullptr; }
  // Empty for ok.
  const std::string& text() const;
  // The wrapped error, or ok when there is none.
  Error cause() const;

 private:
  struct Rep {
    std::string text;
    std::shared_ptr<const Rep> cause;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

  std::shared_ptr<const Rep> rep_;
};

// The system's description of errnum, first letter in lower case:
// EADDRINUSE -> "address already in use".
std::string ErrnoText(int errnum);

// The one place where an errno becomes an Error: "operation: errno text",
// e.g. PosixError("bind", EADDRINUSE) is "bind: address already in use".
Error PosixError(std::string_view operation, int errnum);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}        // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}    // NOLINT: must not be ok

  bool ok() const { return std::holds_alternative<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T& value() & { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  // Ok when a value is held.
  Error error() const { return ok() ? Error() : std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace base

#endif  // ZARNU_BASE_ERROR_H_
