#include "quadlet/unit_files.h"

#include "base/files.h"
#include "quadlet/services.h"

namespace marvik::quadlet {

void EnsureUserSystemdFolderExists(const log::Logger& logger) {
  const std::string root = QuadletRoot();
  std::string error;
  switch (base::LookUpPath(root, error)) {
    case base::PathState::Missing:
      if (!base::MakeDirs(root, 0777, error))
        logger.Fail("Failed to create folder " + root + ": " + error);
      logger.Debug("Created folder " + root);
      break;
    case base::PathState::Failed:
      logger.Fail("Error checking folder " + root + ": " + error);
    case base::PathState::Exists:
      logger.Debug("Folder " + root + " already exists");
      break;
  }
}

void checkIfFolderExists(const std::string& path, const log::Logger& logger) {
  const std::string folder = path.substr(0, path.find(':'));
  std::string error;
  if (base::LookUpPath(folder, error) == base::PathState::Missing) {
    logger.Info("Folder " + folder + " does not exist");
    return;
  }
  logger.Debug("Folder " + folder + " exists");
}

bool CheckIfFileExists(const std::string& path, const log::Logger& logger) {
  std::string error;
  switch (base::LookUpPath(path, error)) {
    case base::PathState::Missing:
      logger.Debug("Quadlet File " + path + " does not exist");
      return false;
    case base::PathState::Failed:
      logger.Fail("Error checking file " + path + ": " + error);
    case base::PathState::Exists:
      break;
  }
  logger.Debug("Quadlet File " + path + " already exists");
  return true;
}

bool CheckIfQuadletPodFolderExists(const PodFolder& folder, const log::Logger& logger) {
  std::string error;
  switch (base::LookUpPath(folder.path, error)) {
    case base::PathState::Missing:
      logger.Debug("Pod folder " + folder.path + " does not exist");
      return false;
    case base::PathState::Failed:
      logger.Fail("Error checking pod folder " + folder.path + ": " + error);
    case base::PathState::Exists:
      break;
  }
  logger.Debug("Pod folder " + folder.path + " exists");
  return true;
}

void deleteQuadletPodFolder(const PodFolder& folder, const log::Logger& logger) {
  std::string error;
  if (!base::RemoveAll(folder.path, error)) {
    logger.Fail("Error removing folder " + folder.path + ": " + error);
  }
  logger.Debug("Pod Folder " + folder.path + " removed successfully");
  ReloadSystemdDaemon(logger);
  logger.Debug("Successfully deleted pod " + folder.pod);
}

UnitOnDisk CompareUnit(const PlannedUnit& unit, const log::Logger& logger) {
  UnitOnDisk disk;
  bool missing = false;
  std::string error;
  if (!base::ReadWholeFile(unit.path, disk.text, missing, error)) {
    if (missing) return disk;
    logger.Fail("Error reading unit file " + unit.path + ": " + error);
  }
  disk.exists = true;
  disk.unchanged = disk.text == unit.text;
  return disk;
}

void WriteContainerUnit(const PlannedUnit& unit, const log::Logger& logger) {
  std::string error;
  if (!base::WriteFileAtomic(unit.path, unit.text, error)) {
    logger.Fail("Failed to write Quadlet container file: " + error);
  }
  logger.Debug("Quadlet Container file created at " + unit.path);
}

void CreatePodQuadlet(const PlannedUnit& unit, const log::Logger& logger) {
  EnsureUserSystemdFolderExists(logger);
  checkIfFolderExists(UnitFolder(unit.name), logger);

  std::string error;
  if (!base::WriteFileAtomic(unit.path, unit.text, error)) {
    logger.Fail("Failed to write Quadlet pod file: " + error);
  }
  logger.Info("Quadlet pod file created at " + unit.path);
}

}  // namespace marvik::quadlet
