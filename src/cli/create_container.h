// One container of the create workflow: as a Quadlet unit, or run directly.
#pragma once

#include <string>

#include "base/errors.h"
#include "config/definitions.h"
#include "log/logger.h"
#include "quadlet/unit_files.h"

namespace marvik::cli {

// Whether a unit whose text is the same as the file on disk, with its
// service active, is left as it is (--keep-unchanged).
enum class Unchanged { Replace, LeaveRunning };

using quadlet::PlannedUnit;

// An error when the container's values cannot stand in a unit.
base::Expected<PlannedUnit> ContainerUnitPlan(const config::ContainerDefinition& container,
                                              const std::string& pod);
// An error when the pod's values cannot stand in a unit.
base::Expected<PlannedUnit> PodUnitPlan(const config::PodDefinition& pod);

// Whether the file at the unit's path already holds its text and the service
// is active.
bool UnchangedAndActive(const PlannedUnit& unit, const log::Logger& logger);

// True, after an info line, when the file at the unit's path already holds its
// text and the service is active, so that nothing needs to be done for it.
bool LeftRunning(const PlannedUnit& unit, const log::Logger& logger);

// Runs the checks that belong to the unit's lines, takes down an old unit of
// the same path and writes the new one; false when the unit is left as it is.
// Values that cannot stand in a unit end the run.
bool CreateContainerQuadlet(const config::ContainerDefinition& container, const std::string& pod,
                            Unchanged unchanged, const log::Logger& logger);

// Replaces a container of the same name and runs this one with podman run.
void CreateContainerWithoutSystemd(const config::ContainerDefinition& container,
                                   const std::string& pod, const log::Logger& logger);

}  // namespace marvik::cli
