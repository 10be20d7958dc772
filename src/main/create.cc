// The create workflow: from the configuration document to running services.
#include <unistd.h>

#include "main/commands.h"
#include "utils/config.h"
#include "utils/container_unit.h"
#include "utils/direct_run.h"
#include "utils/errors.h"
#include "utils/init_command.h"
#include "utils/log.h"
#include "utils/pod.h"
#include "utils/podman.h"
#include "utils/services.h"
#include "utils/text.h"
#include "utils/units.h"

namespace marvik {
namespace {

void SetUpPod(const utils::PodDefinition& pod, const GlobalOptions& global,
              const CreateOptions& options) {
  const std::string& level = global.logLevel;
  const std::string& logFile = global.logFile;
  if (pod.name.empty()) {
    utils::LogMessage("debug", "Config does not include a 'pod' definition.", level, logFile);
    return;
  }
  utils::LogMessage("debug", "Config includes a 'pod' definition.", level, logFile);
  utils::LogMessage("info", "Setting up " + pod.name + " pod", level, logFile);
  // The pod's name becomes a folder name; nothing may be touched for a bad one.
  utils::RequirePlainName("pod", pod.name, level, logFile);

  if (utils::CheckIfPodExists(pod.name)) {
    if (!options.update.empty()) {
      utils::LogMessage("debug",
                        "Pod already exists but should not be recreated since 'update' flag got "
                        "provided and only containers should be updated.",
                        level, logFile);
      return;
    }
    utils::LogMessage("debug",
                      "Pod already exists and user did not provide updateServices, so we will "
                      "update all services including recreating the pod.",
                      level, logFile);
  } else {
    utils::LogMessage("debug", "Pod does not exist.", level, logFile);
    utils::LogMessage("debug", "Trying to create pod " + pod.name + ".", level, logFile);
  }
  utils::CreatePod(pod.name, pod.ports, level, pod.args, global.withoutSystemd, logFile);
}

// Whether this run handles the container, by the --ignore and --update texts.
bool Selected(const std::string& name, const CreateOptions& options, const GlobalOptions& global) {
  if (utils::Contains(options.ignore, name)) {
    utils::LogMessage("debug", "Ignoring service " + name, global.logLevel, global.logFile);
    return false;
  }
  if (options.update.empty()) return true;
  if (!utils::Contains(options.update, name)) {
    utils::LogMessage("debug", "Skipping service " + name, global.logLevel, global.logFile);
    return false;
  }
  utils::LogMessage("debug", "Updating service " + name, global.logLevel, global.logFile);
  return true;
}

}  // namespace

void RunCreate(const GlobalOptions& global, const CreateOptions& options) {
  const std::string& level = global.logLevel;
  const std::string& logFile = global.logFile;
  if (!logFile.empty()) utils::CreateLogFile(logFile, level);
  if (::geteuid() == 0) {
    utils::LogMessage("error",
                      "This script should not be run as root. Please use a non-priviliged user "
                      "(such as containeruser).",
                      level, logFile);
    utils::Exit(1);
  }
  if (options.config.empty()) {
    utils::LogMessage("error", "--config flag is required to specify the configuration file", level,
                      logFile);
    utils::Exit(1);
  }

  const utils::ConfigStore document = utils::LoadConfigDocument(options.config, level, logFile);
  for (const auto& command : utils::ReadList(document, "init.commands", level, logFile)) {
    utils::ExecuteInitCommand(command, level, logFile);
  }
  const utils::PodDefinition pod = utils::ReadPodDefinition(document, level, logFile);
  SetUpPod(pod, global, options);

  const utils::StringMap vars = utils::ReadMapping(document, "init.vars", level, logFile);
  const utils::ConfigStore containers =
      utils::SubstituteConfigVariables(options.config, vars, level, logFile);

  utils::StringList units;
  for (const auto& name : utils::ListContainerNames(containers, level, logFile)) {
    if (!Selected(name, options, global)) continue;
    const utils::ContainerDefinition container =
        utils::ReadContainerDefinition(containers, name, level, logFile);
    if (container.image.empty()) {
      utils::LogMessage(
          "info",
          "No image specified for " + name + ". Skipping container creation for this service.",
          level, logFile);
      continue;
    }
    // Refused before anything is pulled, removed or written for it.
    if (global.withoutSystemd) {
      utils::RequirePlainName("container", name, level, logFile);
    } else {
      utils::CheckUnitValues(container, pod.name, level, logFile);
    }
    utils::CheckImageAndLoginStatus(container.image, level, logFile);
    utils::CheckAndPullImage(container.image, level, logFile);
    if (global.withoutSystemd) {
      utils::LogMessage("debug", "Creating " + name + " container", level, logFile);
      utils::CreateContainerWithoutSystemd(container, pod.name, level, logFile);
    } else {
      utils::CreateContainerQuadlet(container, pod.name, level, logFile);
      units.push_back(name);
    }
  }
  if (global.withoutSystemd) return;

  utils::ReloadSystemdDaemon(level, logFile);
  if (!pod.name.empty()) {
    utils::StartQuadletPodService(pod.name, units, level, logFile);
  } else {
    utils::StartQuadletContainerService(units, level, logFile);
  }
}

}  // namespace marvik
