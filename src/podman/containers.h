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

// Whether serviceArgs and podmanArgs split into words (base::SplitWords) and
// no value holds a NUL byte; else the error names the container and the key.
base::Status CheckRunValues(const config::ContainerDefinition& container);

// The arguments after "podman" that run the container; pure.
std::vector<std::string> RunArguments(const config::ContainerDefinition& container,
                                      const std::string& pod);

// podman run with those arguments, detached.
void RunContainer(const config::ContainerDefinition& container, const std::string& pod,
                  const log::Logger& logger);

}  // namespace marvik::podman
