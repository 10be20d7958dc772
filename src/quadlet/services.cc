/*
 * Drives the user's service manager through host::Host and turns each call's result into a status,
 * an error or a yes/no answer. Failed calls go through SystemctlError, which adds advice when the
 * manager could not be reached; the stop and reset paths first ask NotLoaded whether the failure
 * only means that there was nothing to act on. Starting and checking are separate steps: the start
 * functions report on the systemctl call, and CheckIfContainerServiceStarted asks for the state
 * afterwards. Nothing is kept between calls.
 */
#include "quadlet/services.h"

#include <unistd.h>

#include "base/process.h"
#include "base/settings.h"
#include "base/text.h"
#include "quadlet/paths.h"

namespace marvik::quadlet {
namespace {

// systemctl's status for a unit that is not loaded.
constexpr int kNotLoaded = 5;

// What systemctl says, unless the manager was out of its reach, of a unit
// it has not loaded: the status of stop, or for reset-failed (which ends
// with 1 for any failure) the manager's words.
bool NotLoaded(const base::RunResult& result, const std::string& service) {
  // This test comes first because a failed connection tells nothing about the unit. Taken as "not
  // loaded", it would let SettleService and ResetFailedService report success without having
  // reached the manager.
  if (UserBusUnreachable(result)) return false;
  return result.exitStatus == kNotLoaded ||
         base::Contains(result.output + result.errorOutput, "Unit " + service + " not loaded.");
}

}  // namespace

// Goes by the message text alone, in either stream, and not by the exit status.
bool UserBusUnreachable(const base::RunResult& result) {
  for (const std::string* text : {&result.output, &result.errorOutput}) {
    if (base::Contains(*text, "Failed to connect to bus") ||
        base::Contains(*text, "Failed to connect to user scope bus")) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> UserBusHint() {
  const std::string uid = std::to_string(::getuid());
  return {
      "The service manager of this account cannot be reached: run marvik in a login session "
      "of the account, or enable lingering for it (as root: loginctl enable-linger " +
          uid + ") and set XDG_RUNTIME_DIR=/run/user/" + uid,
      "See " + std::string(base::settings::socketActivationHelpURL)};
}

base::Error SystemctlError(std::string text, const base::RunResult& result) {
  base::Error error = base::CallError(std::move(text), result);
  if (UserBusUnreachable(result)) {
    // The hint follows the details that CallError already put in the error.
    for (auto& line : UserBusHint()) error.details.push_back(std::move(line));
  }
  return error;
}

base::Status CheckIfContainerServiceStarted(host::Host& host, const std::string& name,
                                            const log::Logger& logger) {
  base::RunResult check = host.ServiceState(ServiceName(name));
  if (!check.ok()) {
    return SystemctlError("Failed to check if container service " + name + " is active: " +
                              check.error + ". Run 'systemctl --user status " + name + "' to debug",
                          check);
  }
  // The output is trimmed before the comparison because systemctl ends its answer with a line
  // feed. Any other state, "activating" for example, is an error even when the call itself
  // succeeded.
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
  if (!start.ok()) {
    return SystemctlError("Failed to start container service: " + start.error +
                              ". Run 'systemctl --user status " + name + "' to debug",
                          start);
  }
  return {};
}

// Success says nothing about whether the container came up, since the start job may still be
// running; a later CheckIfContainerServiceStarted can tell.
base::Status QueueContainerService(host::Host& host, const std::string& name,
                                   const log::Logger& logger) {
  logger.Debug("Starting container service " + name + " without waiting for the start job");
  base::RunResult start = host.QueueStart({ServiceName(name)});
  if (!start.ok()) {
    return SystemctlError("Failed to start container service: " + start.error +
                              ". Run 'systemctl --user status " + name + "' to debug",
                          start);
  }
  return {};
}

base::Status StartPodService(host::Host& host, const std::string& pod, const log::Logger& logger) {
  logger.Info("Starting systemd pod " + pod);
  // The pod kind matters here: pod "web" starts web-pod.service, while the default kind would name
  // web.service, a container's service.
  const std::string service = ServiceName(pod, UnitKind::Pod);
  logger.Debug("cmd: " + base::RenderCommand("systemctl", {"--user", "start", service}));
  base::RunResult start = host.Systemctl("start", service);
  if (!start.ok()) {
    return SystemctlError("Failed to start pod service: " + start.error +
                              ".  Run 'systemctl --user status " + pod + "-pod' to debug",
                          start);
  }
  logger.Info("Started pod service " + pod);
  logger.Debug(
      "Pod service started. Waiting 5 seconds to ensure that the individual container "
      "services return 'active'.");
  return {};
}

// Returns true once the service is stopped and disabled, and false when it was not loaded, in
// which case disable is not tried. If disable fails, the result is an error although the service
// has already been stopped.
base::Expected<bool> StopAndDisableService(host::Host& host, const std::string& name,
                                           const log::Logger& logger) {
  const std::string service = ServiceName(name);
  logger.Debug("Stopping service " + name + "...");
  base::RunResult stop = host.Systemctl("stop", service);
  if (!stop.ok()) {
    if (NotLoaded(stop, service)) return false;
    return SystemctlError("Failed to stop service " + name + ": " + stop.error, stop);
  }
  logger.Debug("Stopped service " + name);
  base::RunResult disable = host.Systemctl("disable", service);
  if (!disable.ok()) {
    return SystemctlError("Failed to disable service " + name + ": " + disable.error, disable);
  }
  logger.Debug("Disabled service " + name);
  return true;
}

// The reload must follow the removal: it reruns the generators, and the service disappears only if
// its unit file is already gone. A failed removal skips the reload, while a failed reload still
// leaves this function successful.
base::Status RemoveUnitFile(host::Host& host, const std::string& path, const log::Logger& logger) {
  if (base::Status removed = host.RemoveFile(path); !removed) {
    return base::Error{"Failed to remove quadlet file " + path + ": " + removed.error()};
  }
  logger.Debug("Removed quadlet file " + path);
  ReloadSystemdDaemon(host, logger);
  return {};
}

// A failed call counts as not active, so false does not distinguish a stopped service from an
// unreachable manager.
bool ServiceIsActive(host::Host& host, const std::string& service) {
  base::RunResult check = host.ServiceState(service);
  return check.ok() && base::TrimSpace(check.output) == "active";
}

// Returns nothing, so a caller cannot learn that the reload failed and the manager may still hold
// the old units.
void ReloadSystemdDaemon(host::Host& host, const log::Logger& logger) {
  base::RunResult reload = host.DaemonReload();
  if (!reload.ok()) {
    // The run goes on, so what systemctl said is only for debugging too.
    const base::Error error =
        SystemctlError("Failed to reload systemd daemon: " + reload.error, reload);
    logger.Debug(error.text);
    for (const auto& line : error.details) logger.Debug(line);
    return;
  }
  logger.Debug("Reloaded systemd daemon");
}

// Takes the full service name, suffix included, unlike StopAndDisableService, and leaves the
// service enabled or disabled as it was. A service that is not loaded counts as settled.
base::Status SettleService(host::Host& host, const std::string& service,
                           const log::Logger& logger) {
  base::RunResult stop = host.Systemctl("stop", service);
  if (stop.ok()) {
    logger.Debug("Stopped service " + service);
    return {};
  }
  if (NotLoaded(stop, service)) return {};
  return SystemctlError("Failed to stop service " + service + ": " + stop.error, stop);
}

base::Status ResetFailedService(host::Host& host, const std::string& service,
                                const log::Logger& logger) {
  base::RunResult reset = host.Systemctl("reset-failed", service);
  if (reset.ok()) {
    logger.Debug("Reset service " + service);
    return {};
  }
  // For web.service this matches "Unit web.service not loaded." in the output, so service must be
  // the full unit name; a bare "web" would turn this harmless case into an error.
  if (NotLoaded(reset, service)) {
    logger.Debug("Service " + service + " is not loaded: nothing to reset");
    return {};
  }
  return SystemctlError("Failed to reset service " + service + ": " + reset.error, reset);
}

}  // namespace marvik::quadlet
