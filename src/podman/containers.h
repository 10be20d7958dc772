// Containers run directly with podman run, without units, and their removal.
#pragma once

#include <string>
#include <vector>

#include "base/errors.h"
#include "config/definitions.h"
#include "host/host.h"
#include "log/logger.h"

namespace marvik::podman {

// podman rm -f; the error says what failed, with podman's output.
base::Status RemoveContainer(host::Host& host, const std::string& name);

// Whether serviceArgs and podmanArgs split into words (base::SplitWords) and
// no value holds a NUL byte; else the error names the container and the key.
base::Status CheckRunValues(const config::ContainerDefinition& container);

// The arguments after "podman" that run the container; pure.
std::vector<std::string> RunArguments(const config::ContainerDefinition& container,
                                      const std::string& pod);

// podman run with those arguments, detached.
// args: RunArguments of the container.
base::Status RunContainer(host::Host& host, const config::ContainerDefinition& container,
                          const std::vector<std::string>& args, const log::Logger& logger);

}  // namespace marvik::podman
