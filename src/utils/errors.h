// Ending the process and the error texts that messages print.
#pragma once

#include <string>

#include "process/process.h"

namespace utils {

// Thrown to end the process; main turns it into the exit status so that
// destructors (terminal settings, open files) run on the way out.
struct ExitRequest {
  int status;
};

[[noreturn]] void Exit(int status);

using process::ErrnoText;

// "<op> <path>: <reason>", the text of a failed file operation.
std::string PathErrorText(const std::string& op, const std::string& path, int err);

}  // namespace utils
