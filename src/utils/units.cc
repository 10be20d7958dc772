#include "utils/units.h"

#include <cerrno>
#include <cstdio>

#include "process/process.h"
#include "utils/errors.h"
#include "utils/files.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/settings.h"

namespace utils {
namespace {

process::Result Systemctl(const std::string& verb, const std::string& unit) {
  return process::RunCaptured("systemctl", {"--user", verb, unit});
}

}  // namespace

void EnsureUserSystemdFolderExists(const std::string& currentLevel, const std::string& logFile) {
  const std::string root = QuadletRoot();
  std::string error;
  switch (LookUp(root, error)) {
    case Lookup::Missing:
      if (!MakeDirs(root, 0777, error)) {
        LogMessage("error", "Failed to create folder " + root + ": " + error, currentLevel,
                   logFile);
        Exit(1);
      }
      LogMessage("debug", "Created folder " + root, currentLevel, logFile);
      break;
    case Lookup::Failed:
      LogMessage("error", "Error checking folder " + root + ": " + error, currentLevel, logFile);
      Exit(1);
    case Lookup::Exists:
      LogMessage("debug", "Folder " + root + " already exists", currentLevel, logFile);
      break;
  }
}

void checkIfFolderExists(const std::string& path, const std::string& currentLevel,
                         const std::string& logFile) {
  const std::string folder = path.substr(0, path.find(':'));
  std::string error;
  if (LookUp(folder, error) == Lookup::Missing) {
    LogMessage("info", "Folder " + folder + " does not exist", currentLevel, logFile);
    return;
  }
  LogMessage("debug", "Folder " + folder + " exists", currentLevel, logFile);
}

bool CheckIfFileExists(const std::string& path, const std::string& currentLevel,
                       const std::string& logFile) {
  std::string error;
  switch (LookUp(path, error)) {
    case Lookup::Missing:
      LogMessage("debug", "Quadlet File " + path + " does not exist", currentLevel, logFile);
      return false;
    case Lookup::Failed:
      LogMessage("error", "Error checking file " + path + ": " + error, currentLevel, logFile);
      Exit(1);
    case Lookup::Exists:
      break;
  }
  LogMessage("debug", "Quadlet File " + path + " already exists", currentLevel, logFile);
  return true;
}

void DeleteSystemdService(const std::string& name, const std::string& unitPath,
                          const std::string& currentLevel, const std::string& logFile) {
  const std::string service = name + ".service";
  LogMessage("debug", "Stopping service " + name + "...", currentLevel, logFile);
  process::Result stop = Systemctl("stop", service);
  if (!stop.ok()) {
    if (stop.output.find("Failed to connect to bus: No medium found") != std::string::npos) {
      LogMessage("debug", "Failed to connect to bus: No medium found.", currentLevel, logFile);
      LogMessage("debug", "See " + std::string(settings::socketActivationHelpURL), currentLevel,
                 logFile);
      Exit(1);
    }
    LogMessage("error", "Failed to stop service " + name + ": " + stop.error, currentLevel,
               logFile);
    Exit(1);
  }
  LogMessage("debug", "Stopped service " + name, currentLevel, logFile);

  process::Result disable = Systemctl("disable", service);
  if (!disable.ok()) {
    LogMessage("error", "Failed to disable service " + name + ": " + disable.error, currentLevel,
               logFile);
    Exit(1);
  }
  LogMessage("debug", "Disabled service " + name, currentLevel, logFile);

  if (std::remove(unitPath.c_str()) != 0) {
    LogMessage("error",
               "Failed to remove quadlet file " + unitPath + ": " +
                   PathErrorText("remove", unitPath, errno),
               currentLevel, logFile);
    Exit(1);
  }
  LogMessage("debug", "Removed quadlet file " + unitPath, currentLevel, logFile);
  ReloadSystemdDaemon(currentLevel, logFile);
}

void ReloadSystemdDaemon(const std::string& currentLevel, const std::string& logFile) {
  process::Result reload = process::Run("systemctl", {"--user", "daemon-reload"});
  if (!reload.ok()) {
    LogMessage("debug", "Failed to reload systemd daemon: " + reload.error, currentLevel, logFile);
    return;
  }
  LogMessage("debug", "Reloaded systemd daemon", currentLevel, logFile);
}

}  // namespace utils
