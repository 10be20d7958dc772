// When a container with a health check counts as started: once its check
// passes, within the wait, and while it keeps passing through the settle
// window.
#pragma once

#include <string>
#include <vector>

#include "base/errors.h"
#include "config/health.h"
#include "deploy/deployer.h"

namespace marvik::deploy {

// waitSeconds: how long it may take to become healthy; 0 for the check's
// own default (config::HealthCheck::DefaultWaitSeconds). The error names the
// container, its state, the check's last output and the container's last
// log lines.
// How long a container must stay healthy once it is: through the settle
// window, or (after the one window of a start together) not at all.
enum class Settle { Window, Once };
base::Status WaitHealthy(const Run& run, const std::string& name, const config::HealthCheck& check,
                         unsigned waitSeconds, Settle settle);

// Containers without a check that a direct run started count as started
// when each still runs, not restarted, at the end of the settle window. The
// error names the first that did not, with its exit code or restarts and
// its last log lines.
base::Status WatchRunning(const Run& run, const std::vector<std::string>& names);

}  // namespace marvik::deploy
