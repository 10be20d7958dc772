/*
 * Puts one container in place, either as a Quadlet unit or through a direct podman run. For a
 * unit, the text, path and service name are planned first, and that plan is compared with the disk
 * before the run decides whether to leave the old service or replace it. Both routes settle
 * folders and secrets before they take down what already runs. Problems that end the run go
 * through logger.Fail, while the planning functions hand their errors back so that other callers
 * can use them too.
 */
#include "cli/create_container.h"

#include "cli/delete.h"
#include "podman/containers.h"
#include "podman/images.h"
#include "podman/ports.h"
#include "podman/secrets.h"
#include "quadlet/container_unit.h"
#include "quadlet/paths.h"
#include "quadlet/pod_unit.h"
#include "quadlet/services.h"
#include "quadlet/unit_files.h"

namespace marvik::cli {

namespace {

void CheckPorts(const config::ContainerDefinition& c, const std::string& pod,
                const log::Logger& logger) {
  // Only a container outside a pod is checked here; for a pod member the call does nothing,
  // whichever of its two callers makes it.
  if (pod.empty()) {
    for (const auto& port : c.ports) podman::CheckIfOpenPort(port, logger);
  }
}

// What needs no old service settles before an old one is taken down: a
// re-run that cannot replace a working service (a secret not given, a login
// missing) leaves it running. The old service holds its own ports, so they are
// checked after it is gone; a first run checks them in the order of the lines.
void CheckUnitLines(const config::ContainerDefinition& c, const std::string& pod, bool portsNow,
                    const log::Logger& logger) {
  if (c.autoUpdate) {
    podman::checkIfLoggedIntoRegistry(logger);
    logger.Debug("Setting AutoUpdate=registry");
  }
  if (portsNow) CheckPorts(c, pod, logger);
  for (const auto& volume : c.volumes) quadlet::checkIfFolderExists(volume, logger);
  for (const auto& secret : c.secrets) podman::EnsureSecret(secret, logger);
}

}  // namespace

// Container "web" gets the service "web.service", the name Quadlet derives from web.container. An
// error from the unit text is passed on before any path is worked out.
base::Expected<PlannedUnit> ContainerUnitPlan(const config::ContainerDefinition& c,
                                              const std::string& pod) {
  base::Expected<std::string> text = quadlet::ContainerUnitText(c, pod);
  if (!text) return base::Error{text.error()};
  return PlannedUnit{c.name, quadlet::ContainerUnitPath(c, pod), *text, c.name + ".service"};
}

// Quadlet names the service of shop.pod "shop-pod.service", so a pod and a container that are both
// called "shop" do not share a service name.
base::Expected<PlannedUnit> PodUnitPlan(const config::PodDefinition& pod) {
  base::Expected<std::string> text = quadlet::PodUnitText(pod);
  if (!text) return base::Error{text.error()};
  return PlannedUnit{pod.name, quadlet::PodUnitPath(pod.name), *text, pod.name + "-pod.service"};
}

// Both halves are needed: a matching file whose service has stopped still counts as work to do.
// The service is queried only once the text has matched.
bool UnchangedAndActive(const PlannedUnit& unit, const log::Logger& logger) {
  return quadlet::CompareUnit(unit, logger).unchanged && quadlet::ServiceIsActive(unit.service);
}

bool LeftRunning(const PlannedUnit& unit, const log::Logger& logger) {
  if (!UnchangedAndActive(unit, logger)) return false;
  logger.Info(unit.name + " unchanged, left running");
  return true;
}

bool CreateContainerQuadlet(const config::ContainerDefinition& c, const std::string& pod,
                            Unchanged unchanged, const log::Logger& logger) {
  quadlet::EnsureUserSystemdFolderExists(logger);
  quadlet::checkIfFolderExists(quadlet::UnitFolder(pod), logger);
  const base::Expected<PlannedUnit> planned = ContainerUnitPlan(c, pod);
  // The dereference below relies on Fail ending the run, since a failed plan holds no unit.
  if (!planned) logger.Fail(planned.error());
  const PlannedUnit& unit = *planned;
  const bool exists = quadlet::CheckIfFileExists(unit.path, logger);
  // With Unchanged::Replace even an identical, active unit is taken down and written again. The
  // early return comes before the secrets are looked at, so a unit left running prompts for
  // nothing.
  if (exists && unchanged == Unchanged::LeaveRunning && LeftRunning(unit, logger)) return false;

  CheckUnitLines(c, pod, !exists, logger);
  if (exists) {
    quadlet::DeleteSystemdService(c, pod, logger);
    CheckPorts(c, pod, logger);
  }
  quadlet::WriteContainerUnit(unit, logger);
  return true;
}

void CreateContainerWithoutSystemd(const config::ContainerDefinition& c, const std::string& pod,
                                   const log::Logger& logger) {
  // As with units: an old container goes only once its successor can run.
  const bool exists = podman::ContainerExists(c.name);
  if (!exists) logger.Debug("Container " + c.name + " does not exist, no need to delete.");
  for (const auto& volume : c.volumes) quadlet::checkIfFolderExists(volume, logger);
  // podman auto-update works by restarting systemd units, so in a direct run the setting is only
  // reported and the container is still created.
  if (c.autoUpdate) {
    logger.Info("AutoUpdate only works when running the container as a systemd service.");
  }
  for (const auto& secret : c.secrets) podman::EnsureSecret(secret, logger);
  // podman allows one container per name, so the old one has to be gone before RunContainer; a
  // removal that fails ends the run here.
  if (exists) {
    logger.Debug("Container " + c.name + " exists, deleting it.");
    if (base::Status deleted = DeleteContainer(c.name, logger); !deleted) {
      logger.Fail("Failed to delete existing container " + c.name + ": " + deleted.error());
    }
    logger.Info("Deleted existing container " + c.name);
  }
  if (!pod.empty()) {
    for (const auto& port : c.ports) podman::CheckIfOpenPort(port, logger);
  }
  podman::RunContainer(c, pod, logger);
}

}  // namespace marvik::cli
