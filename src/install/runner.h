// Runs the embedded installation and verification scripts with bash.
#pragma once

#include <string_view>

#include "base/errors.h"
#include "log/logger.h"

namespace marvik::install {

// The installation script: our standard input is passed through. The error
// is the text of the fatal line that the install command ends with.
[[nodiscard]] base::Status Podman(std::string_view script, const log::Logger& logger);

// The verification script: standard input is the null device.
[[nodiscard]] base::Status TestPodman(std::string_view script, const log::Logger& logger);

}  // namespace marvik::install
