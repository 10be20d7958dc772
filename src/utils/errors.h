// Ending the process and the error texts that messages print.
#pragma once

#include <string>

namespace utils {

// Thrown to end the process; main turns it into the exit status so that
// destructors (terminal settings, open files) run on the way out.
struct ExitRequest {
  int status;
};

[[noreturn]] void Exit(int status);

// The system's reason for errno, lower-cased the way the messages print it
// ("no such file or directory").
std::string ErrnoText(int err);

// "<op> <path>: <reason>", the text of a failed file operation.
std::string PathErrorText(const std::string& op, const std::string& path, int err);

}  // namespace utils
