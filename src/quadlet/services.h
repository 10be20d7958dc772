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

// What taking a service down does when the manager has not loaded it (its
// unit was never turned into a service): fail, or only remove the unit.
enum class NotLoaded { Fail, RemoveUnit };

// Stops and disables the container's service, deletes its unit file and reloads.
void DeleteSystemdService(const config::ContainerDefinition& container, const std::string& pod,
                          const log::Logger& logger, NotLoaded notLoaded = NotLoaded::Fail);

// Whether systemctl --user is-active says exactly "active" for the service.
bool ServiceIsActive(const std::string& service);

// A failure is only logged.
void ReloadSystemdDaemon(const log::Logger& logger);

}  // namespace marvik::quadlet
