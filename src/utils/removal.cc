#include "utils/removal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "process/process.h"
#include "utils/errors.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/pod.h"
#include "utils/units.h"

namespace utils {

std::string DeleteContainer(const std::string& name, const std::string& currentLevel,
                            const std::string& logFile) {
  const std::string unit = std::string(kQuadletUsersDir) + "/" + name + ".container";
  struct stat st {};
  if (::stat(unit.c_str(), &st) == 0) {
    if (std::remove(unit.c_str()) != 0) {
      LogMessage("error",
                 "Failed to delete file " + unit + ": " + PathErrorText("remove", unit, errno),
                 currentLevel, logFile);
      Exit(1);
    }
    LogMessage("debug", "Quadlet file " + unit + " deleted successfully", currentLevel, logFile);
    ReloadSystemdDaemon(currentLevel, logFile);
  }
  process::Result rm = process::RunCaptured("podman", {"rm", "-f", name});
  if (rm.ok()) return "";
  return "failed to delete container: " + rm.output;
}

void DeletePod(const std::string& pod, const std::string& currentLevel,
               const std::string& logFile) {
  const std::string folder = QuadletRoot() + "/" + pod;
  if (CheckIfQuadletPodFolderExists(folder, currentLevel, logFile)) {
    deleteQuadletPodFolder(pod, folder, currentLevel, logFile);
  }
  process::Result rm = process::RunCaptured("podman", {"pod", "rm", "-f", pod});
  if (!rm.ok()) {
    LogMessage("error", "Failed to delete pod " + pod + ": " + rm.output, currentLevel, logFile);
    Exit(1);
  }
}

}  // namespace utils
