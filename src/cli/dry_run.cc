/*
 * Prints what a create run would do, in place of doing it. Plan covers the pod, then each
 * container, then the service steps; each container reports whether it would need its service
 * handled, and those names feed the last part. Units and podman commands come from the same
 * builders as in a real run, so the output shows the text and arguments that run would use. Image,
 * secret and port checks are really called, against the host as it stands.
 */
#include "cli/dry_run.h"

#include <iostream>

#include "base/diff.h"
#include "base/files.h"
#include "base/process.h"
#include "cli/create_container.h"
#include "podman/containers.h"
#include "podman/images.h"
#include "podman/pods.h"
#include "podman/ports.h"
#include "podman/secrets.h"
#include "quadlet/paths.h"
#include "quadlet/services.h"
#include "quadlet/unit_files.h"

namespace marvik::cli {
namespace {

void Say(const std::string& line) { std::cout << line << '\n'; }

// The unit's path and how the file would change: unchanged, or the unified
// diff against what is there (against /dev/null for a new file).
void ShowUnit(const PlannedUnit& unit, const log::Logger& logger) {
  const quadlet::UnitOnDisk disk = quadlet::CompareUnit(unit, logger);
  if (disk.unchanged) {
    Say("Unit " + unit.path + ": unchanged");
    return;
  }
  Say("Unit " + unit.path + (disk.exists ? ": changed" : ": new"));
  std::cout << base::UnifiedDiff({disk.exists ? unit.path : "/dev/null", disk.text},
                                 {unit.path, unit.text});
}

// Any state other than Exists gives false, and the error text is dropped.
bool Exists(const std::string& path) {
  std::string error;
  return base::LookUpPath(path, error) == base::PathState::Exists;
}

}  // namespace

// Since the command is not run, the checks that follow see the host without its effects.
void DryRun::InitCommand(const std::string& command) const {
  Say("Would run init command: " + command);
}

void DryRun::Plan(const config::PodDefinition& pod, const std::optional<PlannedUnit>& podUnit,
                  const std::vector<config::ContainerDefinition>& containers,
                  const log::Logger& logger) const {
  if (!pod.name.empty()) Pod(pod, podUnit, logger);
  std::vector<std::string> units;
  for (const auto& container : containers) {
    // If "web" is unchanged and "db" is new, only "db" enters the list, so Services prints nothing
    // for "web".
    if (Container(container, pod.name, logger)) units.push_back(container.name);
  }
  if (!options_.withoutSystemd) Services(pod.name, units);
}

// The unit must hold a value whenever systemd is used and the pod is not kept by --update, as it
// is then dereferenced. The two earlier returns come before that point, so an empty one does no
// harm there.
void DryRun::Pod(const config::PodDefinition& pod, const std::optional<PlannedUnit>& unit,
                 const log::Logger& logger) const {
  const bool exists = podman::CheckIfPodExists(pod.name);
  if (exists && !options_.update.empty()) {
    Say("Pod " + pod.name + " exists and is kept (--update)");
    return;
  }
  const quadlet::PodFolder old = quadlet::AllUsersPodFolder(pod.name);
  if (Exists(old.path)) Say("Would remove folder " + old.path);
  if (options_.withoutSystemd) {
    Say("Would run: " + base::RenderCommand("podman", podman::PodCreateArguments(pod)));
    return;
  }
  if (exists && options_.keepUnchanged && UnchangedAndActive(*unit, logger)) {
    Say(pod.name + " unchanged, would be left running");
    return;
  }
  ShowUnit(*unit, logger);
}

bool DryRun::Container(const config::ContainerDefinition& c, const std::string& pod,
                       const log::Logger& logger) const {
  podman::CheckImageAndLoginStatus(c.image, logger);
  if (!podman::ImageExists(c.image)) Say("Would pull image " + c.image);
  for (const auto& secret : c.secrets) {
    if (!podman::CheckIfSecretExists(secret, logger)) Say("Would ask for secret " + secret);
  }
  // In this mode the test for an old container goes by its name in podman, while below it goes by
  // the unit file. The result is always true, but Plan uses it only for services, which it skips
  // here.
  if (options_.withoutSystemd) {
    const bool exists = podman::ContainerExists(c.name);
    if (exists) Say("Would remove container " + c.name);
    // An old container holds its own ports until it is removed.
    if (!pod.empty() && !exists) {
      for (const auto& port : c.ports) podman::CheckIfOpenPort(port, logger);
    }
    const base::Expected<std::vector<std::string>> args = podman::RunArguments(c, pod);
    // Fail has to end the run, because args is dereferenced on the next line.
    if (!args) logger.Fail(args.error());
    Say("Would run: " + base::RenderCommand("podman", *args));
    return true;
  }
  const base::Expected<PlannedUnit> planned = ContainerUnitPlan(c, pod);
  if (!planned) logger.Fail(planned.error());
  const PlannedUnit& unit = *planned;
  const bool exists = Exists(unit.path);
  if (exists && options_.keepUnchanged && UnchangedAndActive(unit, logger)) {
    Say(c.name + " unchanged, would be left running");
    return false;
  }
  if (exists) Say("Would stop and disable " + unit.service);
  // A dry run stops nothing, so the old service would still hold its ports and be reported as a
  // conflict with itself. The check is therefore limited to a first run outside a pod, as in
  // CheckUnitLines.
  if (pod.empty() && !exists) {
    for (const auto& port : c.ports) podman::CheckIfOpenPort(port, logger);
  }
  ShowUnit(unit, logger);
  return true;
}

// With a pod, only the pod's service is shown as started, and its containers are just checked.
// Without one, "web" and "db" print start web, check web, start db, check db. An empty list still
// prints the reload.
void DryRun::Services(const std::string& pod, const std::vector<std::string>& units) const {
  Say("Would reload the user manager");
  if (!pod.empty()) Say("Would start " + pod + "-pod.service");
  for (const auto& name : units) {
    if (pod.empty()) Say("Would start " + name + ".service");
    Say("Would check that " + name + ".service is active");
  }
}

}  // namespace marvik::cli
