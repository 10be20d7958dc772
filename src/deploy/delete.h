// delete container and delete pod, and the removal of a container that the
// direct run shares.
#pragma once

#include <string>

#include "base/errors.h"
#include "deploy/deployer.h"

namespace marvik::deploy {

// Removes a unit NAME.container left directly in the users folder by older
// releases, and reloads; the error is the line to end with.
base::Status RemoveLegacyContainerUnit(const Run& run, const std::string& name);

// Each of the comma-separated names; withoutSystemd: no service is taken
// down. In systemd mode the manager then forgets each service whose unit
// went (reset-failed), so that none stays listed as failed.
base::Status DeleteContainers(const Run& run, const std::string& names, bool withoutSystemd);
// The pod's unit folder, then the pod; in systemd mode the services of the
// folder's units are forgotten too.
base::Status DeletePod(const Run& run, const std::string& pod, bool withoutSystemd);

}  // namespace marvik::deploy
