// Unit folders and unit files on disk: the quadlet root, pod folders, and
// writing units.
#pragma once

#include <string>

#include "config/definitions.h"
#include "log/logger.h"
#include "quadlet/paths.h"

namespace marvik::quadlet {

void EnsureUserSystemdFolderExists(const log::Logger& logger);

// Only logs whether the part of path before its first ":" exists.
void checkIfFolderExists(const std::string& path, const log::Logger& logger);

bool CheckIfFileExists(const std::string& path, const log::Logger& logger);

bool CheckIfQuadletPodFolderExists(const PodFolder& folder, const log::Logger& logger);

// Removes the folder with everything in it and reloads the user manager.
void deleteQuadletPodFolder(const PodFolder& folder, const log::Logger& logger);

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
UnitOnDisk CompareUnit(const PlannedUnit& unit, const log::Logger& logger);

// Writes a container's unit, replacing any old one in one step.
void WriteContainerUnit(const PlannedUnit& unit, const log::Logger& logger);

// Writes a pod's .pod unit into its folder.
void CreatePodQuadlet(const PlannedUnit& unit, const log::Logger& logger);

}  // namespace marvik::quadlet
