// Containers run directly with podman run, without units, and their removal.
#pragma once

#include <string>
#include <vector>

#include "base/errors.h"
#include "config/definitions.h"
#include "log/logger.h"

namespace marvik::podman {

bool ContainerExists(const std::string& name);

// podman rm -f; the error says what failed, with podman's output.
base::Status RemoveContainer(const std::string& name);

// The arguments after "podman" that run the container; pure. An error,
// naming the container and the key, when serviceArgs or podmanArgs does not
// split into words (base::SplitWords) or a value holds a NUL byte.
base::Expected<std::vector<std::string>> RunArguments(const config::ContainerDefinition& container,
                                                      const std::string& pod);

// podman run with those arguments, detached; their error ends the run.
void RunContainer(const config::ContainerDefinition& container, const std::string& pod,
                  const log::Logger& logger);

}  // namespace marvik::podman
