// The generated services through systemctl --user: start, confirm, take down,
// reload.
#pragma once

#include <string>
#include <vector>

#include "base/errors.h"
#include "base/process.h"
#include "base/text.h"
#include "host/host.h"
#include "log/logger.h"

namespace marvik::quadlet {

// Whether systemctl said that it cannot reach the account's service manager,
// in the words of systemd 254 and later ("Failed to connect to user scope
// bus via local transport: ...") or of older ones ("Failed to connect to
// bus: ...").
bool UserBusUnreachable(const base::RunResult& result);

// What to do about an unreachable manager, one line each.
std::vector<std::string> UserBusHint();

// The error of a failed systemctl call: text, then what systemctl said, then
// the hint when the manager could not be reached.
base::Error SystemctlError(std::string text, const base::RunResult& result);

// The pauses after starting services: a container that dies within seconds
// of its start is caught by the check that follows.
inline constexpr unsigned kContainerStartWaitSeconds = 4;
inline constexpr unsigned kPodStartWaitSeconds = 5;

// systemctl --user start of one container's service.
base::Status StartContainerService(host::Host& host, const std::string& name,
                                   const log::Logger& logger);
// The same start queued (--no-block): a service that Notify=healthy holds
// until its container is healthy is watched by the caller instead.
base::Status QueueContainerService(host::Host& host, const std::string& name,
                                   const log::Logger& logger);
// systemctl --user start of the pod's service, which brings up its members.
base::Status StartPodService(host::Host& host, const std::string& pod, const log::Logger& logger);
// The container's service must be active now.
base::Status CheckIfContainerServiceStarted(host::Host& host, const std::string& name,
                                            const log::Logger& logger);

// Stops and disables the container's service: true once done, false when the
// manager has not loaded it (its unit never became a service).
base::Expected<bool> StopAndDisableService(host::Host& host, const std::string& name,
                                           const log::Logger& logger);

// Removes a unit file, then reloads the manager.
base::Status RemoveUnitFile(host::Host& host, const std::string& path, const log::Logger& logger);

// Whether systemctl --user is-active says exactly "active" for the service.
bool ServiceIsActive(host::Host& host, const std::string& service);

// A failure is only logged.
void ReloadSystemdDaemon(host::Host& host, const log::Logger& logger);

// systemctl --user stop of a service whose unit is gone and whose container
// may just have been removed under it: the stop waits until the service has
// settled, so that the reset after it finds it failed, not still stopping.
// A service the manager has not loaded is no failure.
base::Status SettleService(host::Host& host, const std::string& service, const log::Logger& logger);

// systemctl --user reset-failed of a service whose unit is gone, so that the
// manager forgets it instead of listing it as "not-found failed". A service
// it has not loaded (one that stopped cleanly is forgotten at once) needs
// nothing.
base::Status ResetFailedService(host::Host& host, const std::string& service,
                                const log::Logger& logger);

}  // namespace marvik::quadlet
