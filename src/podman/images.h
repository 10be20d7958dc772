// Images and the private registry: login checks and pulls.
#pragma once

#include <string>

#include "base/errors.h"
#include "host/host.h"
#include "log/logger.h"

namespace marvik::podman {

// Checks the registry login when image comes from the private registry.
base::Status CheckImageAndLoginStatus(host::Host& host, const std::string& image,
                                      const log::Logger& logger);
// A told error: its lines say what is missing and where to read about it.
base::Status checkIfLoggedIntoRegistry(host::Host& host, const log::Logger& logger);

// The lines both checks give for an image already found (or pulled) in this
// run, without asking Podman again.
void TellImageFound(const std::string& image, const log::Logger& logger);

// True when the image was missing and is now pulled.
base::Expected<bool> CheckAndPullImage(host::Host& host, const std::string& image,
                                       const log::Logger& logger);

}  // namespace marvik::podman
