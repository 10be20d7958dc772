#include "quadlet/unit_files.h"

#include "quadlet/services.h"

namespace marvik::quadlet {

base::Status EnsureUserSystemdFolderExists(host::Host& host, const log::Logger& logger) {
  const std::string root = QuadletRoot();
  const base::Expected<base::PathState> state = host.LookUp(root);
  if (!state) return base::Error{"Error checking folder " + root + ": " + state.error()};
  if (*state == base::PathState::Exists) {
    logger.Debug("Folder " + root + " already exists");
    return {};
  }
  if (base::Status made = host.MakeDirs(root); !made) {
    return base::Error{"Failed to create folder " + root + ": " + made.error()};
  }
  logger.Debug("Created folder " + root);
  return {};
}

void checkIfFolderExists(host::Host& host, const std::string& path, const log::Logger& logger) {
  const std::string folder = path.substr(0, path.find(':'));
  // A folder that cannot be looked up is not reported missing.
  if (const base::Expected<base::PathState> state = host.LookUp(folder);
      state && *state == base::PathState::Missing) {
    logger.Info("Folder " + folder + " does not exist");
    return;
  }
  logger.Debug("Folder " + folder + " exists");
}

base::Expected<bool> CheckIfFileExists(host::Host& host, const std::string& path,
                                       const log::Logger& logger) {
  const base::Expected<base::PathState> state = host.LookUp(path);
  if (!state) return base::Error{"Error checking file " + path + ": " + state.error()};
  if (*state == base::PathState::Missing) {
    logger.Debug("Quadlet File " + path + " does not exist");
    return false;
  }
  logger.Debug("Quadlet File " + path + " already exists");
  return true;
}

base::Expected<bool> CheckIfQuadletPodFolderExists(host::Host& host, const PodFolder& folder,
                                                   const log::Logger& logger) {
  const base::Expected<base::PathState> state = host.LookUp(folder.path);
  if (!state) return base::Error{"Error checking pod folder " + folder.path + ": " + state.error()};
  if (*state == base::PathState::Missing) {
    logger.Debug("Pod folder " + folder.path + " does not exist");
    return false;
  }
  logger.Debug("Pod folder " + folder.path + " exists");
  return true;
}

base::Status deleteQuadletPodFolder(host::Host& host, const PodFolder& folder,
                                    const log::Logger& logger) {
  if (base::Status removed = host.RemoveAll(folder.path); !removed) {
    return base::Error{"Error removing folder " + folder.path + ": " + removed.error()};
  }
  logger.Debug("Pod Folder " + folder.path + " removed successfully");
  ReloadSystemdDaemon(host, logger);
  logger.Debug("Successfully deleted pod " + folder.pod);
  return {};
}

base::Expected<UnitOnDisk> CompareUnit(host::Host& host, const PlannedUnit& unit) {
  UnitOnDisk disk;
  base::Expected<std::optional<std::string>> text = host.ReadFile(unit.path);
  if (!text) return base::Error{"Error reading unit file " + unit.path + ": " + text.error()};
  if (!*text) return disk;
  disk.text = std::move(**text);
  disk.exists = true;
  disk.unchanged = disk.text == unit.text;
  return disk;
}

base::Status WriteContainerUnit(host::Host& host, const PlannedUnit& unit,
                                const log::Logger& logger) {
  if (base::Status written = host.WriteFile(unit.path, unit.text); !written) {
    return base::Error{"Failed to write Quadlet container file: " + written.error()};
  }
  logger.Debug("Quadlet Container file created at " + unit.path);
  return {};
}

base::Status CreatePodQuadlet(host::Host& host, const PlannedUnit& unit,
                              const log::Logger& logger) {
  TRY(EnsureUserSystemdFolderExists(host, logger));
  checkIfFolderExists(host, UnitFolder(unit.name), logger);

  if (base::Status written = host.WriteFile(unit.path, unit.text); !written) {
    return base::Error{"Failed to write Quadlet pod file: " + written.error()};
  }
  logger.Info("Quadlet pod file created at " + unit.path);
  return {};
}

}  // namespace marvik::quadlet
