#include "utils/pod.h"

#include <algorithm>
#include <cctype>

#include "process/process.h"
#include "utils/container_unit.h"
#include "utils/errors.h"
#include "utils/files.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/text.h"
#include "utils/units.h"

namespace utils {
namespace {

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::string PodUnitText(const std::string& pod, const StringList& ports, const std::string& args) {
  std::string unit = "[Pod]\nPodName=" + pod + "\n";
  for (const auto& port : ports) unit += "PublishPort=" + port + "\n";
  if (Contains(args, "--userns=")) {
    std::string userns = extractArgumentValue(args, "--userns");
    if (!userns.empty()) unit += "UserNS=" + userns + "\n";
  }
  if (Contains(args, "--network=")) {
    std::string network = extractArgumentValue(args, "--network");
    if (!network.empty()) unit += "Network=" + network + "\n";
  }
  unit += "\n[Install]\nWantedBy=default.target\n";
  return unit;
}

std::vector<std::string> PodCreateArguments(const std::string& pod, const StringList& ports,
                                            const std::string& args) {
  std::vector<std::string> command{"pod", "create", "--name", pod, "--replace"};
  for (const auto& port : ports) {
    command.push_back("-p");
    command.push_back(port);
  }
  for (auto& word : SplitFields(args)) command.push_back(std::move(word));
  return command;
}

void CreatePod(const std::string& pod, const StringList& ports, const std::string& currentLevel,
               const std::string& args, bool withoutSystemd, const std::string& logFile) {
  const std::string oldFolder = std::string(kQuadletUsersDir) + "/" + pod;
  // A folder named by digits alone is a user's quadlet root, never an old pod folder.
  if (AllDigits(pod)) {
    LogMessage("debug", "Folder " + oldFolder + " is a user's quadlet root and is kept",
               currentLevel, logFile);
  } else if (CheckIfQuadletPodFolderExists(oldFolder, currentLevel, logFile)) {
    deleteQuadletPodFolder(pod, oldFolder, currentLevel, logFile);
  }
  LogMessage("debug", std::string("withoutSystemd: ") + (withoutSystemd ? "true" : "false"),
             currentLevel, logFile);

  if (!withoutSystemd) {
    LogMessage("debug", "Creating Pod " + pod + " with systemd units.", currentLevel, logFile);
    CreatePodQuatlet(pod, ports, args, currentLevel, logFile);
    return;
  }
  LogMessage("debug", "Creating Pod " + pod + " without systemd units.", currentLevel, logFile);
  const std::vector<std::string> command = PodCreateArguments(pod, ports, args);
  LogMessage("debug", "Cmd: " + process::RenderCommand("podman", command), currentLevel, logFile);
  process::Result create = process::RunCaptured("podman", command);
  if (!create.ok()) {
    LogMessage("error", "Error creating pod: " + create.error, currentLevel, logFile);
    LogMessage("error", "Check if Pod already exists and verify your connection to Podman",
               currentLevel, logFile);
    Exit(1);
  }
  LogMessage("debug", "Created Pod: " + pod, currentLevel, logFile);
}

void CreatePodQuatlet(const std::string& pod, const StringList& ports, const std::string& args,
                      const std::string& currentLevel, const std::string& logFile) {
  EnsureUserSystemdFolderExists(currentLevel, logFile);
  const std::string folder = UnitFolder(pod);
  checkIfFolderExists(folder, currentLevel, logFile);

  const std::string path = CleanPath(folder + pod + ".pod");
  std::string error;
  for (const auto& port : ports) {
    if (HasLineBreak(port)) error = "a port of the pod contains a line break";
  }
  if (HasLineBreak(pod)) error = "the pod name contains a line break";
  if (error.empty()) WriteFileAtomic(path, PodUnitText(pod, ports, args), true, error);
  if (!error.empty()) {
    LogMessage("error", "Failed to write Quadlet pod file: " + error, currentLevel, logFile);
    Exit(1);
  }
  LogMessage("info", "Quadlet pod file created at " + path, currentLevel, logFile);
}

bool CheckIfQuadletPodFolderExists(const std::string& folder, const std::string& currentLevel,
                                   const std::string& logFile) {
  std::string error;
  switch (LookUp(folder, error)) {
    case Lookup::Missing:
      LogMessage("debug", "Pod folder " + folder + " does not exist", currentLevel, logFile);
      return false;
    case Lookup::Failed:
      LogMessage("error", "Error checking pod folder " + folder + ": " + error, currentLevel,
                 logFile);
      Exit(1);
    case Lookup::Exists:
      break;
  }
  LogMessage("debug", "Pod folder " + folder + " exists", currentLevel, logFile);
  return true;
}

void deleteQuadletPodFolder(const std::string& pod, const std::string& folder,
                            const std::string& currentLevel, const std::string& logFile) {
  std::string error;
  if (!RemoveAll(folder, error)) {
    LogMessage("error", "Error removing folder " + folder + ": " + error, currentLevel, logFile);
    Exit(1);
  }
  LogMessage("debug", "Pod Folder " + folder + " removed successfully", currentLevel, logFile);
  ReloadSystemdDaemon(currentLevel, logFile);
  LogMessage("debug", "Successfully deleted pod " + pod, currentLevel, logFile);
}

}  // namespace utils
