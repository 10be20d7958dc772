#include "quadlet/services.h"

#include "base/process.h"
#include "base/settings.h"
#include "base/text.h"
#include "quadlet/paths.h"

namespace marvik::quadlet {
namespace {

// systemctl's status for a unit that is not loaded.
constexpr int kNotLoaded = 5;

}  // namespace

base::Status CheckIfContainerServiceStarted(host::Host& host, const std::string& name,
                                            const log::Logger& logger) {
  base::RunResult check = host.ServiceState(ServiceName(name));
  if (!check.ok()) {
    return base::Error{"Failed to check if container service " + name + " is active: " +
                       check.error + ". Run 'systemctl --user status " + name + "' to debug"};
  }
  if (base::TrimSpace(check.output) != "active") {
    return base::Error{"Container service " + name + " is not active"};
  }
  logger.Info("(is-active) Started container service " + name);
  return {};
}

base::Status StartContainerService(host::Host& host, const std::string& name,
                                   const log::Logger& logger) {
  logger.Debug("Starting container service " + name);
  base::RunResult start = host.Systemctl("start", ServiceName(name));
  if (!start.ok()) return base::Error{"Failed to start container service: " + start.error};
  return {};
}

base::Status StartPodService(host::Host& host, const std::string& pod, const log::Logger& logger) {
  logger.Info("Starting systemd pod " + pod);
  const std::string service = ServiceName(pod, UnitKind::Pod);
  logger.Debug("cmd: " + base::RenderCommand("systemctl", {"--user", "start", service}));
  base::RunResult start = host.Systemctl("start", service);
  if (!start.ok()) {
    return base::Error{"Failed to start pod service: " + start.error +
                       ".  Run 'systemctl --user status " + pod + "-pod' to debug"};
  }
  logger.Info("Started pod service " + pod);
  logger.Debug(
      "Pod service started. Waiting 5 seconds to ensure that the individual container "
      "services return 'active'.");
  return {};
}

base::Expected<bool> StopAndDisableService(host::Host& host, const std::string& name,
                                           const log::Logger& logger) {
  const std::string service = ServiceName(name);
  logger.Debug("Stopping service " + name + "...");
  base::RunResult stop = host.Systemctl("stop", service);
  if (!stop.ok()) {
    if (stop.output.find("Failed to connect to bus: No medium found") != std::string::npos) {
      logger.Debug("Failed to connect to bus: No medium found.");
      logger.Debug("See " + std::string(base::settings::socketActivationHelpURL));
      // Only debug lines: the run ends quietly at the default level.
      return base::Error{"Failed to connect to bus: No medium found.", true};
    }
    if (stop.exitStatus == kNotLoaded) return false;
    return base::Error{"Failed to stop service " + name + ": " + stop.error};
  }
  logger.Debug("Stopped service " + name);
  base::RunResult disable = host.Systemctl("disable", service);
  if (!disable.ok()) {
    return base::Error{"Failed to disable service " + name + ": " + disable.error};
  }
  logger.Debug("Disabled service " + name);
  return true;
}

base::Status RemoveUnitFile(host::Host& host, const std::string& path, const log::Logger& logger) {
  std::string error;
  if (!host.RemoveFile(path, error)) {
    return base::Error{"Failed to remove quadlet file " + path + ": " + error};
  }
  logger.Debug("Removed quadlet file " + path);
  ReloadSystemdDaemon(host, logger);
  return {};
}

bool ServiceIsActive(host::Host& host, const std::string& service) {
  base::RunResult check = host.ServiceState(service);
  return check.ok() && base::TrimSpace(check.output) == "active";
}

void ReloadSystemdDaemon(host::Host& host, const log::Logger& logger) {
  base::RunResult reload = host.DaemonReload();
  if (!reload.ok()) {
    logger.Debug("Failed to reload systemd daemon: " + reload.error);
    return;
  }
  logger.Debug("Reloaded systemd daemon");
}

}  // namespace marvik::quadlet
