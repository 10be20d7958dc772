// The text of a pod's .pod unit; pure.
#pragma once

#include <string>

#include "base/errors.h"
#include "config/definitions.h"

namespace marvik::quadlet {

// An error when the pod name or a port holds a line break.
base::Expected<std::string> PodUnitText(const config::PodDefinition& pod);

}  // namespace marvik::quadlet
