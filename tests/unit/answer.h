// A program's answer as the host hands it back, for the parsers' tests.
#pragma once

#include <string>

#include "base/process.h"

namespace marvik::testing_support {

inline base::RunResult Answer(int status, const std::string& output,
                              const std::string& errors = "") {
  base::RunResult result;
  result.started = true;
  result.exitStatus = status;
  result.output = output;
  result.errorOutput = errors;
  if (status != 0) result.error = "exit status " + std::to_string(status);
  return result;
}

}  // namespace marvik::testing_support
