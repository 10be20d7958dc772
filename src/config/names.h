// Names of containers and pods: podman's rule, and the longest that their
// unit files can take.
#pragma once

#include <cstddef>
#include <string>

#include "base/errors.h"

namespace marvik::config {

enum class NameKind { Container, Pod };

// NAME_MAX less what the unit's file names add to the name: "NAME.container"
// for a container; "NAME-pod.service", generated from a pod's unit, for a pod.
inline constexpr size_t kMaxContainerName = 255 - sizeof(".container") + 1;
inline constexpr size_t kMaxPodName = 255 - sizeof("-pod.service") + 1;

// Podman's rule [a-zA-Z0-9][a-zA-Z0-9_.-]* (so a name is never an option nor
// a path other than one component), and the length above. The error reads
// "Invalid container name \"NAME\": ...".
base::Status CheckName(NameKind kind, const std::string& name);

// An image must not be read as an option by podman.
base::Status CheckImage(const std::string& container, const std::string& image);

}  // namespace marvik::config
