#pragma once

#include <string>

namespace utils {

// Runs one init command with bash -c; returns only when it succeeded.
void ExecuteInitCommand(const std::string& command, const std::string& currentLevel,
                        const std::string& logFile);

}  // namespace utils
