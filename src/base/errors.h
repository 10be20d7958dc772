// Ending the process, values that may carry an error instead, and the error
// texts that messages print.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace marvik::base {

// Thrown to end the process; main turns it into the exit status so that
// destructors (terminal settings, open files) run on the way out.
struct ExitRequest {
  int status;
};

// The reason a step failed, as the message line prints it. A told error has
// written its own lines already: the run ends with no further line.
struct Error {
  std::string text;
  bool told = false;
  // Lines logged after text (what a failed program said, what to do about
  // it), so that the cause is never lost; never part of text, which reports
  // carry alone as one message.
  std::vector<std::string> details = {};
};

// A value, or the Error that kept it from being made.
template <typename T>
class Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}
  Expected(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  const T& operator*() const { return std::get<T>(state_); }
  T& operator*() { return std::get<T>(state_); }
  const T* operator->() const { return &std::get<T>(state_); }
  T* operator->() { return &std::get<T>(state_); }
  const std::string& error() const { return std::get<Error>(state_).text; }
  const Error& failure() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success, or the Error that stopped a step.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.text; }
  const Error& failure() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

namespace detail {
// The value of an Expected that has one: moved out of a temporary, copied
// from a named one so that the caller's object is left whole.
template <typename E>
auto TakeValue(E&& expected) {
  if constexpr (std::is_lvalue_reference_v<E>) {
    return *expected;
  } else {
    return std::move(*expected);
  }
}
}  // namespace detail

// The system's reason for errno, lower-cased the way messages print it
// ("no such file or directory").
std::string ErrnoText(int err);

// "<op> <path>: <reason>", the text of a failed file operation.
std::string PathErrorText(const std::string& op, const std::string& path, int err);

}  // namespace marvik::base

// One-line propagation. TRY(expr) returns the failure of a Status or an
// Expected from the enclosing function (which returns a Status or an
// Expected); TRY_ASSIGN(auto name, expr) declares name with the value, or
// returns the failure. expr is evaluated once, into a temporary of its own.
#define MARVIK_TRY_CONCAT_(a, b) a##b
#define MARVIK_TRY_CONCAT(a, b) MARVIK_TRY_CONCAT_(a, b)
#define MARVIK_TRY_NAME(prefix) MARVIK_TRY_CONCAT(prefix, __COUNTER__)

#define TRY(...) MARVIK_TRY_IMPL_(MARVIK_TRY_NAME(marvik_try_result_), __VA_ARGS__)
#define MARVIK_TRY_IMPL_(result, ...)                 \
  do {                                                \
    auto&& result = (__VA_ARGS__);                    \
    if (!result.ok()) {                               \
      return ::marvik::base::Error(result.failure()); \
    }                                                 \
  } while (false)

#define TRY_ASSIGN(var, ...) \
  MARVIK_TRY_ASSIGN_IMPL_(MARVIK_TRY_NAME(marvik_try_result_), var, __VA_ARGS__)
#define MARVIK_TRY_ASSIGN_IMPL_(result, var, ...)                   \
  auto&& result = (__VA_ARGS__);                                    \
  if (!result.ok()) return ::marvik::base::Error(result.failure()); \
  var = ::marvik::base::detail::TakeValue(std::forward<decltype(result)>(result))
