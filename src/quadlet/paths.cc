/*
 * Builds unit paths and service names by joining strings from the real uid, the fixed users folder
 * and a pod or container name. UnitFolder picks the folder, and the per-user unit paths are built
 * on it.
 */
#include "quadlet/paths.h"

#include <unistd.h>

#include "base/files.h"

namespace marvik::quadlet {

std::string QuadletRoot() {
  return std::string(kQuadletUsersDir) + "/" + std::to_string(::getuid());
}

std::string GeneratedServicesFolder() {
  return "/run/user/" + std::to_string(::getuid()) + "/systemd/generator";
}

// An empty pod means a container outside any pod. For uid 1000, "" gives
// /etc/containers/systemd/users/1000/ and "web" gives /etc/containers/systemd/users/1000/web/, so
// callers append a file name directly.
std::string UnitFolder(const std::string& pod) {
  return pod.empty() ? QuadletRoot() + "/" : QuadletRoot() + "/" + pod + "/";
}

std::string ContainerUnitPath(const config::ContainerDefinition& container,
                              const std::string& pod) {
  return base::CleanPath(UnitFolder(pod) + container.name + ".container");
}

std::string PodUnitPath(const std::string& pod) {
  return base::CleanPath(UnitFolder(pod) + pod + ".pod");
}

std::string ServiceName(const std::string& name, UnitKind kind) {
  return name + (kind == UnitKind::Pod ? "-pod.service" : ".service");
}

PodFolder UserPodFolder(const std::string& pod) { return {pod, QuadletRoot() + "/" + pod}; }

PodFolder AllUsersPodFolder(const std::string& pod) {
  return {pod, std::string(kQuadletUsersDir) + "/" + pod};
}

std::string AllUsersContainerUnitPath(const std::string& name) {
  return std::string(kQuadletUsersDir) + "/" + name + ".container";
}

}  // namespace marvik::quadlet
