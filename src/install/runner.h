// Runs the embedded installation and verification scripts with bash.
#pragma once

#include <string_view>

#include "log/logger.h"

namespace marvik::install {

// The installation script: our standard input is passed through. Ends the
// process with a fatal line on failure.
void Podman(std::string_view script, const log::Logger& logger);

// The verification script: standard input is the null device.
void TestPodman(std::string_view script, const log::Logger& logger);

}  // namespace marvik::install
