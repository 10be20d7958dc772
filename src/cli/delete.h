// Taking containers and pods down by name: their units and their Podman objects.
#pragma once

#include <string>

#include "base/errors.h"
#include "log/logger.h"

namespace marvik::cli {

// Removes an all-users unit of that name and the container; the caller
// decides what a failure means.
base::Status DeleteContainer(const std::string& name, const log::Logger& logger);

}  // namespace marvik::cli
