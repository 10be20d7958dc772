// Images and the private registry: login checks and pulls.
#pragma once

#include <string>

#include "log/logger.h"

namespace marvik::podman {

// Checks the registry login when image comes from the private registry.
void CheckImageAndLoginStatus(const std::string& image, const log::Logger& logger);
void checkIfLoggedIntoRegistry(const log::Logger& logger);
// Whether the image is in local storage.
bool ImageExists(const std::string& image);

void CheckAndPullImage(const std::string& image, const log::Logger& logger);

}  // namespace marvik::podman
