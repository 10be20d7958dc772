// Unit folders and unit files on disk: the quadlet root, pod folders, and
// writing units.
#pragma once

#include <string>

#include "base/errors.h"
#include "host/host.h"
#include "log/logger.h"
#include "quadlet/paths.h"

namespace marvik::quadlet {

base::Status EnsureUserSystemdFolderExists(host::Host& host, const log::Logger& logger);

// Only logs whether the part of path before its first ":" exists.
void checkIfFolderExists(host::Host& host, const std::string& path, const log::Logger& logger);

base::Expected<bool> CheckIfFileExists(host::Host& host, const std::string& path,
                                       const log::Logger& logger);

base::Expected<bool> CheckIfQuadletPodFolderExists(host::Host& host, const PodFolder& folder,
                                                   const log::Logger& logger);

// Removes the folder with everything in it and reloads the user manager.
base::Status deleteQuadletPodFolder(host::Host& host, const PodFolder& folder,
                                    const log::Logger& logger);

// A unit as a run would write it, and the service the generator makes of it.
struct PlannedUnit {
  std::string name;  // of the container or pod
  std::string path;
  std::string text;
  std::string service;
};

// A unit's text against the file at its path.
struct UnitOnDisk {
  bool exists = false;
  bool unchanged = false;
  std::string text;  // what the file holds now
};
base::Expected<UnitOnDisk> CompareUnit(host::Host& host, const PlannedUnit& unit);

// Writes a container's unit, replacing any old one in one step.
base::Status WriteContainerUnit(host::Host& host, const PlannedUnit& unit,
                                const log::Logger& logger);

// Writes a pod's .pod unit into its folder.
base::Status CreatePodQuadlet(host::Host& host, const PlannedUnit& unit, const log::Logger& logger);

}  // namespace marvik::quadlet
