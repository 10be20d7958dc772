// One container of the create workflow: as a Quadlet unit, or run directly.
#pragma once

#include <string>

#include "config/definitions.h"
#include "log/logger.h"

namespace marvik::cli {

// Runs the checks that belong to the unit's lines, takes down an old unit of
// the same path and writes the new one. The caller has checked the values
// with quadlet::CheckUnitValues first.
void CreateContainerQuadlet(const config::ContainerDefinition& container, const std::string& pod,
                            const log::Logger& logger);

// Replaces a container of the same name and runs this one with podman run.
void CreateContainerWithoutSystemd(const config::ContainerDefinition& container,
                                   const std::string& pod, const log::Logger& logger);

void CheckAndDeleteExistingContainer(const std::string& name, const log::Logger& logger);

}  // namespace marvik::cli
