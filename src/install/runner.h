// Runs the embedded installation and verification scripts with bash.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace install {

// level, message, current level, log file path: the tool's logging function.
using LogFunction = std::function<void(const std::string&, const std::string&, const std::string&,
                                       const std::string&)>;

// The installation script: our standard input is passed through; four
// closing lines on success. Ends the process with a fatal line on failure.
void Podman(std::string_view script, const std::string& logFile, const LogFunction& log,
            const std::string& currentLevel);

// The verification script: standard input is the null device.
void TestPodman(std::string_view script, const std::string& logFile, const LogFunction& log,
                const std::string& currentLevel);

}  // namespace install
