// The generated services through systemctl --user: start, confirm, take down,
// reload.
#pragma once

#include <string>

#include "base/text.h"
#include "config/definitions.h"
#include "log/logger.h"

namespace marvik::quadlet {

void StartQuadletContainerService(const base::StringList& units, const log::Logger& logger);
void StartQuadletPodService(const std::string& pod, const base::StringList& units,
                            const log::Logger& logger);
void CheckIfContainerServiceStarted(const std::string& name, const log::Logger& logger);

// Stops and disables the container's service, deletes its unit file and reloads.
void DeleteSystemdService(const config::ContainerDefinition& container, const std::string& pod,
                          const log::Logger& logger);

// A failure is only logged.
void ReloadSystemdDaemon(const log::Logger& logger);

}  // namespace marvik::quadlet
