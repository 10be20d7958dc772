// Host ports that a container publishes, and whether they are free.
#pragma once

#include <string>

#include "log/logger.h"

namespace marvik::podman {

// Fails when the host port of publish is in use or cannot be checked.
void CheckIfOpenPort(const std::string& publish, const log::Logger& logger);

// Host port of Podman's publish notation [[ip:][hostPort]:]containerPort[/protocol];
// empty when the notation leaves the host port to Podman.
std::string HostPort(const std::string& publish);

}  // namespace marvik::podman
