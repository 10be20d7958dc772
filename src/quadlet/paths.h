// Where units live: the users folder that the Quadlet generator reads, the
// running user's quadlet root and the pod folders inside it.
#pragma once

#include <string>

#include "base/errors.h"
#include "config/definitions.h"

namespace marvik::quadlet {

inline constexpr const char* kQuadletUsersDir = "/etc/containers/systemd/users";

// The quadlet root of the running user: /etc/containers/systemd/users/<real uid>.
std::string QuadletRoot();

// Where the generator writes the services of the running user.
std::string GeneratedServicesFolder();

// Folder of a container unit: the quadlet root, or the pod folder inside it;
// with the trailing "/".
std::string UnitFolder(const std::string& pod);

std::string ContainerUnitPath(const config::ContainerDefinition& container, const std::string& pod);
std::string PodUnitPath(const std::string& pod);

// The generator names the service of a pod's unit apart from a container's
// of the same name.
enum class UnitKind { Container, Pod };

// The service that the generator makes of the unit of name: NAME.service,
// or NAME-pod.service for a pod.
std::string ServiceName(const std::string& name, UnitKind kind = UnitKind::Container);

// A pod's folder of units, and the pod it belongs to.
struct PodFolder {
  std::string pod;
  std::string path;
};

// In the running user's quadlet root.
PodFolder UserPodFolder(const std::string& pod);
// Directly in the users folder, where units apply to every user.
PodFolder AllUsersPodFolder(const std::string& pod);
std::string AllUsersContainerUnitPath(const std::string& name);

}  // namespace marvik::quadlet
