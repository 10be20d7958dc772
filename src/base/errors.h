// Ending the process, values that may carry an error instead, and the error
// texts that messages print.
#pragma once

#include <string>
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

// The system's reason for errno, lower-cased the way messages print it
// ("no such file or directory").
std::string ErrnoText(int err);

// "<op> <path>: <reason>", the text of a failed file operation.
std::string PathErrorText(const std::string& op, const std::string& path, int err);

}  // namespace marvik::base
