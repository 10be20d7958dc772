// The document's init commands, run with bash before anything is set up.
#pragma once

#include <string>

#include "log/logger.h"

namespace marvik::cli {

// Runs one init command with bash -c; returns only when it succeeded.
void ExecuteInitCommand(const std::string& command, const log::Logger& logger);

}  // namespace marvik::cli
