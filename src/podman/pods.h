// Pods made directly with podman pod create, and their removal.
#pragma once

#include <string>
#include <vector>

#include "base/errors.h"
#include "config/definitions.h"
#include "host/host.h"
#include "log/logger.h"

namespace marvik::podman {

// The arguments after "podman"; pure.
std::vector<std::string> PodCreateArguments(const config::PodDefinition& pod);

// Whether the pod's args split into words (quotes balanced).
base::Status CheckPodValues(const config::PodDefinition& pod);

// podman pod create, replacing a pod of the same name.
// args: PodCreateArguments of the pod, whose values CheckPodValues passed.
base::Status CreatePodWithoutSystemd(host::Host& host, const config::PodDefinition& pod,
                                     const std::vector<std::string>& args,
                                     const log::Logger& logger);

// podman pod rm -f; the error text is podman's output.
base::Status RemovePod(host::Host& host, const std::string& pod);

}  // namespace marvik::podman
