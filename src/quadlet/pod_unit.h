// The text of a pod's .pod unit; pure.
#pragma once

#include <string>

#include "base/errors.h"
#include "config/definitions.h"

namespace marvik::quadlet {

// An error, naming the key, when a line cannot carry the pod name, a port or
// the UserNS=/Network= value of args, or args does not split into words.
base::Expected<std::string> PodUnitText(const config::PodDefinition& pod);

}  // namespace marvik::quadlet
