// Host ports that a container publishes, and whether they are free.
#pragma once

#include <string>

#include "base/errors.h"
#include "host/host.h"
#include "log/logger.h"

namespace marvik::podman {

// An error when the host port of publish is in use or cannot be checked.
base::Status CheckIfOpenPort(host::Host& host, const std::string& publish,
                             const log::Logger& logger);

// Host port of Podman's publish notation [[ip:][hostPort]:]containerPort[/protocol];
// empty when the notation leaves the host port to Podman.
std::string HostPort(const std::string& publish);

}  // namespace marvik::podman
