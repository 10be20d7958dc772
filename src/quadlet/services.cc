#include "quadlet/services.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/errors.h"
#include "base/process.h"
#include "base/settings.h"
#include "quadlet/paths.h"

namespace marvik::quadlet {
namespace {

constexpr unsigned kContainerStartWaitSeconds = 4;
constexpr unsigned kPodStartWaitSeconds = 5;

void SleepSeconds(unsigned seconds) {
  while (seconds > 0) seconds = ::sleep(seconds);
}

base::RunResult Systemctl(const std::string& verb, const std::string& unit) {
  return base::RunCaptured("systemctl", {"--user", verb, unit});
}

void CheckIfContainerServiceStarted(const std::string& name, const log::Logger& logger) {
  base::RunResult check = Systemctl("is-active", name + ".service");
  if (!check.ok()) {
    logger.Fail("Failed to check if container service " + name + " is active: " + check.error +
                ". Run 'systemctl --user status " + name + "' to debug");
  }
  if (base::TrimSpace(check.output) != "active") {
    logger.Fail("Container service " + name + " is not active");
  }
  logger.Info("(is-active) Started container service " + name);
}

}  // namespace

void StartQuadletContainerService(const base::StringList& units, const log::Logger& logger) {
  for (const auto& name : units) {
    logger.Debug("Starting container service " + name);
    base::RunResult start = Systemctl("start", name + ".service");
    if (!start.ok()) {
      logger.Fail("Failed to start container service: " + start.error);
    }
    SleepSeconds(kContainerStartWaitSeconds);
    CheckIfContainerServiceStarted(name, logger);
  }
}

void StartQuadletPodService(const std::string& pod, const base::StringList& units,
                            const log::Logger& logger) {
  logger.Info("Starting systemd pod " + pod);
  const std::vector<std::string> args{"--user", "start", pod + "-pod.service"};
  logger.Debug("cmd: " + base::RenderCommand("systemctl", args));
  base::RunResult start = base::RunCaptured("systemctl", args);
  if (!start.ok()) {
    logger.Fail("Failed to start pod service: " + start.error + ".  Run 'systemctl --user status " +
                pod + "-pod' to debug");
  }
  logger.Info("Started pod service " + pod);
  logger.Debug(
      "Pod service started. Waiting 5 seconds to ensure that the individual container "
      "services return 'active'.");
  SleepSeconds(kPodStartWaitSeconds);
  for (const auto& name : units) CheckIfContainerServiceStarted(name, logger);
}

void DeleteSystemdService(const config::ContainerDefinition& container, const std::string& pod,
                          const log::Logger& logger, NotLoaded notLoaded) {
  const std::string& name = container.name;
  const std::string unitPath = ContainerUnitPath(container, pod);
  const std::string service = name + ".service";
  logger.Debug("Stopping service " + name + "...");
  base::RunResult stop = Systemctl("stop", service);
  if (!stop.ok()) {
    if (stop.output.find("Failed to connect to bus: No medium found") != std::string::npos) {
      logger.Debug("Failed to connect to bus: No medium found.");
      logger.Debug("See " + std::string(base::settings::socketActivationHelpURL));
      // Only debug lines: the run ends quietly at the default level.
      throw base::ExitRequest{1};
    }
    // systemctl's status for a unit that is not loaded.
    constexpr int kNotLoaded = 5;
    if (notLoaded == NotLoaded::Fail || stop.exitStatus != kNotLoaded) {
      logger.Fail("Failed to stop service " + name + ": " + stop.error);
    }
    logger.Debug("Service " + name + " is not loaded");
  } else {
    logger.Debug("Stopped service " + name);
    base::RunResult disable = Systemctl("disable", service);
    if (!disable.ok()) {
      logger.Fail("Failed to disable service " + name + ": " + disable.error);
    }
    logger.Debug("Disabled service " + name);
  }

  if (std::remove(unitPath.c_str()) != 0) {
    logger.Fail("Failed to remove quadlet file " + unitPath + ": " +
                base::PathErrorText("remove", unitPath, errno));
  }
  logger.Debug("Removed quadlet file " + unitPath);
  ReloadSystemdDaemon(logger);
}

bool ServiceIsActive(const std::string& service) {
  base::RunResult check = Systemctl("is-active", service);
  return check.ok() && base::TrimSpace(check.output) == "active";
}

void ReloadSystemdDaemon(const log::Logger& logger) {
  base::RunResult reload = base::Run("systemctl", {"--user", "daemon-reload"});
  if (!reload.ok()) {
    logger.Debug("Failed to reload systemd daemon: " + reload.error);
    return;
  }
  logger.Debug("Reloaded systemd daemon");
}

}  // namespace marvik::quadlet
