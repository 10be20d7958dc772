// Podman secrets, asked for at the terminal when missing.
#pragma once

#include <string>

#include "log/logger.h"

namespace marvik::podman {

bool CheckIfSecretExists(const std::string& name, const log::Logger& logger);

// The check-and-create step that unit writing and direct runs share.
void EnsureSecret(const std::string& name, const log::Logger& logger);

}  // namespace marvik::podman
