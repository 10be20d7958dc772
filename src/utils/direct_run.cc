#include "utils/direct_run.h"

#include "process/process.h"
#include "utils/container_unit.h"
#include "utils/errors.h"
#include "utils/log.h"
#include "utils/podman.h"
#include "utils/removal.h"
#include "utils/secrets.h"
#include "utils/text.h"
#include "utils/units.h"

namespace utils {

void CheckAndDeleteExistingContainer(const std::string& name, const std::string& currentLevel,
                                     const std::string& logFile) {
  if (!process::Run("podman", {"container", "exists", name}).ok()) {
    LogMessage("debug", "Container " + name + " does not exist, no need to delete.", currentLevel,
               logFile);
    return;
  }
  LogMessage("debug", "Container " + name + " exists, deleting it.", currentLevel, logFile);
  std::string error = DeleteContainer(name, currentLevel, logFile);
  if (!error.empty()) {
    LogMessage("error", "Failed to delete existing container " + name + ": " + error, currentLevel,
               logFile);
    Exit(1);
  }
  LogMessage("info", "Deleted existing container " + name, currentLevel, logFile);
}

std::vector<std::string> RunArguments(const ContainerDefinition& c, const std::string& pod) {
  std::vector<std::string> args{"run", "--name=" + c.name, "-e=CONTAINER_NAME=" + c.name,
                                "--label=CONTAINER_NAME='" + c.name + "'"};
  if (c.replace == "true") args.push_back("--replace");
  for (const auto& cap : c.cap_add) args.push_back("--cap-add=" + cap);
  for (const auto& volume : c.volumes) args.push_back("-v=" + volume);
  // Values pass unchanged, as in the unit file: 0080 stays 0080.
  for (const auto& [key, value] : c.env) {
    args.push_back("-e=" + key + "=" + value);
    args.push_back("--label=" + key + "=" + value);
  }
  args.push_back("--label=RUNNING_IN_SYSTEMD=false");
  args.push_back("--tz=Europe/Berlin");
  for (const auto& secret : c.secrets) args.push_back("--secret=" + secret);
  for (const auto& port : c.ports) args.push_back("-p=" + port);
  if (!pod.empty()) args.push_back("--pod=" + pod);
  for (auto& word : SplitFields(c.podmanArgs)) args.push_back(std::move(word));
  args.push_back("--restart=always");
  args.push_back("-d");
  args.push_back(c.image);
  for (auto& word : SplitFields(c.serviceArgs)) args.push_back(std::move(word));
  return args;
}

void CreateContainerWithoutSystemd(const ContainerDefinition& c, const std::string& pod,
                                   const std::string& currentLevel, const std::string& logFile) {
  CheckAndDeleteExistingContainer(c.name, currentLevel, logFile);

  // The checks that belong to the arguments, in their order.
  for (const auto& volume : c.volumes) checkIfFolderExists(volume, currentLevel, logFile);
  if (AutoUpdateRequested(c.autoUpdate)) {
    LogMessage("info", "AutoUpdate only works when running the container as a systemd service.",
               currentLevel, logFile);
  }
  for (const auto& secret : c.secrets) EnsureSecret(secret, currentLevel, logFile);
  if (!pod.empty()) {
    for (const auto& port : c.ports) CheckIfOpenPort(port, currentLevel, logFile);
  }

  const std::vector<std::string> args = RunArguments(c, pod);
  LogMessage("debug", process::RenderCommand("podman", args), currentLevel, logFile);
  process::Result run = process::RunCaptured("podman", args);
  if (!run.ok()) {
    LogMessage("error", "Error creating container: " + run.error + "\nOutput:\n" + run.output,
               currentLevel, logFile);
    Exit(1);
  }
  LogMessage("info", "Container " + c.name + " created successfully", currentLevel, logFile);
}

}  // namespace utils
