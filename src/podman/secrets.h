// Podman secrets, asked for at the terminal when missing.
#pragma once

#include <string>

#include "base/errors.h"
#include "host/host.h"
#include "log/logger.h"

namespace marvik::podman {

bool CheckIfSecretExists(host::Host& host, const std::string& name, const log::Logger& logger);

// The check-and-create step that unit writing and direct runs share: true
// when the secret was missing and is now created from what was typed.
base::Expected<bool> EnsureSecret(host::Host& host, const std::string& name,
                                  const log::Logger& logger);

}  // namespace marvik::podman
