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

// The arguments after "podman" that run the container; pure. An error,
// naming the container and the key, when serviceArgs or podmanArgs does not
// split into words (base::SplitWords) or a value holds a NUL byte.
base::Expected<std::vector<std::string>> RunArguments(const config::ContainerDefinition& container,
                                                      const std::string& pod);

// podman run with those arguments, detached.
// args: RunArguments of the container.
base::Status RunContainer(host::Host& host, const config::ContainerDefinition& container,
                          const std::vector<std::string>& args, const log::Logger& logger);

}  // namespace marvik::podman
