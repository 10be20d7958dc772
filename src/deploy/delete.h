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

// Each of the comma-separated names; withoutSystemd: no service is taken down.
base::Status DeleteContainers(const Run& run, const std::string& names, bool withoutSystemd);
base::Status DeletePod(const Run& run, const std::string& pod);

}  // namespace marvik::deploy
