#include "cli/create_container.h"

#include "cli/delete.h"
#include "podman/containers.h"
#include "podman/images.h"
#include "podman/ports.h"
#include "podman/secrets.h"
#include "quadlet/container_unit.h"
#include "quadlet/paths.h"
#include "quadlet/services.h"
#include "quadlet/unit_files.h"

namespace marvik::cli {

void CreateContainerQuadlet(const config::ContainerDefinition& c, const std::string& pod,
                            const log::Logger& logger) {
  quadlet::EnsureUserSystemdFolderExists(logger);
  quadlet::checkIfFolderExists(quadlet::UnitFolder(pod), logger);
  if (quadlet::CheckIfFileExists(quadlet::ContainerUnitPath(c, pod), logger)) {
    quadlet::DeleteSystemdService(c, pod, logger);
  }

  // The checks of the unit's lines, in the order of those lines.
  if (quadlet::AutoUpdateRequested(c.autoUpdate)) {
    podman::checkIfLoggedIntoRegistry(logger);
    logger.Debug("Setting AutoUpdate=registry");
  }
  if (pod.empty()) {
    for (const auto& port : c.ports) podman::CheckIfOpenPort(port, logger);
  }
  for (const auto& volume : c.volumes) quadlet::checkIfFolderExists(volume, logger);
  for (const auto& secret : c.secrets) podman::EnsureSecret(secret, logger);

  quadlet::WriteContainerUnit(c, pod, logger);
}

void CheckAndDeleteExistingContainer(const std::string& name, const log::Logger& logger) {
  if (!podman::ContainerExists(name)) {
    logger.Debug("Container " + name + " does not exist, no need to delete.");
    return;
  }
  logger.Debug("Container " + name + " exists, deleting it.");
  if (base::Status deleted = DeleteContainer(name, logger); !deleted) {
    logger.Fail("Failed to delete existing container " + name + ": " + deleted.error());
  }
  logger.Info("Deleted existing container " + name);
}

void CreateContainerWithoutSystemd(const config::ContainerDefinition& c, const std::string& pod,
                                   const log::Logger& logger) {
  CheckAndDeleteExistingContainer(c.name, logger);

  // The checks that belong to the arguments, in their order.
  for (const auto& volume : c.volumes) quadlet::checkIfFolderExists(volume, logger);
  if (quadlet::AutoUpdateRequested(c.autoUpdate)) {
    logger.Info("AutoUpdate only works when running the container as a systemd service.");
  }
  for (const auto& secret : c.secrets) podman::EnsureSecret(secret, logger);
  if (!pod.empty()) {
    for (const auto& port : c.ports) podman::CheckIfOpenPort(port, logger);
  }
  podman::RunContainer(c, pod, logger);
}

}  // namespace marvik::cli
