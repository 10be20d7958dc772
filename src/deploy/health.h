// When a container with a health check counts as started: once its check
// passes, within the wait, and while it keeps passing through the settle
// window.
#pragma once

#include <string>

#include "base/errors.h"
#include "config/health.h"
#include "deploy/deployer.h"

namespace marvik::deploy {

// waitSeconds: how long it may take to become healthy; 0 for the check's
// own default (config::HealthCheck::DefaultWaitSeconds). The error names the
// container, its state, the check's last output and the container's last
// log lines.
base::Status WaitHealthy(const Run& run, const std::string& name, const config::HealthCheck& check,
                         unsigned waitSeconds);

}  // namespace marvik::deploy
