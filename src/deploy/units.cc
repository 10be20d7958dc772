// Units with systemd: the unit files under the quadlet root, then one reload,
// the starts and the activity checks.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "base/process.h"
#include "deploy/deployer.h"
#include "deploy/health.h"
#include "deploy/rollback.h"
#include "podman/images.h"
#include "podman/ports.h"
#include "podman/secrets.h"
#include "quadlet/paths.h"
#include "quadlet/services.h"
#include "quadlet/unit_files.h"

namespace marvik::deploy {
namespace {

using quadlet::PlannedUnit;

class Units : public Deployer {
 public:
  Units(const Run& run, Unchanged unchanged, Starts starts, Previous previous, unsigned waitTimeout)
      : run_(run),
        unchanged_(unchanged),
        starts_(starts),
        previous_(previous),
        waitTimeout_(waitTimeout),
        kept_(run) {}

  base::Status Verdict(const Desired& desired) override;

  base::Expected<Plan> Decide(const Desired& desired, const std::set<std::string>& replaced,
                              bool keepPod, const Revision* last) override {
    const UnitChoices choices{unchanged_ == Unchanged::LeaveRunning, starts_ == Starts::Together,
                              keepPod, last};
    return DecideUnits(run_.host, desired, choices, replaced);
  }

  base::Status CreatePod(const Plan& plan, const WantedPod& pod) override {
    run_.logger.Debug("withoutSystemd: false");
    run_.logger.Debug("Creating Pod " + pod.definition.name + " with systemd units.");
    if (!plan.podUnread.empty()) return base::Error{plan.podUnread};
    TRY(Keep("pod", pod.unit, plan.podBefore));
    TRY(quadlet::CreatePodQuadlet(run_.host, pod.unit, run_.logger));
    run_.report.UnitWritten(pod.unit, plan.podBefore);
    return {};
  }

  base::Status Deploy(const Plan& plan, const PlannedContainer& planned) override;
  base::Status Start(const Plan& plan) override;
  base::Status Undo(const std::string& pod, const base::Error& failure) override {
    return kept_.Undo(pod, failure);
  }
  base::Status Discard() override { return {}; }

 private:
  // With --rollback, the unit's text and mode before this run changes it.
  base::Status Keep(const std::string& kind, const PlannedUnit& unit,
                    const quadlet::UnitOnDisk& before) {
    if (previous_ != Previous::KeepAside) return {};
    return kept_.Keep(kind, unit, before);
  }

  base::Status CheckPorts(const config::ContainerDefinition& c, const std::string& pod) {
    if (!pod.empty()) return {};  // a pod's members publish through the pod
    for (const auto& port : c.ports) {
      TRY(podman::CheckIfOpenPort(run_.host, port, run_.logger));
    }
    return {};
  }

  // What needs no old service settles before an old one is taken down: a
  // re-run that cannot replace a working service (a secret not given, a login
  // missing) leaves it running. The old service holds its own ports, so they
  // are checked after it is gone; a first run checks them in the order of the
  // lines.
  base::Status CheckUnitLines(const config::ContainerDefinition& c, const std::string& pod,
                              bool portsNow);
  base::Status TakeDown(const PlannedUnit& unit);
  base::Status ReplaceTogether();
  base::Status StartTogether();

  const Run& run_;
  Unchanged unchanged_;
  Starts starts_;
  Previous previous_;
  unsigned waitTimeout_;
  UnitsKeptAside kept_;  // with --rollback
  // Replaced with --start-together: taken down and written at the start.
  std::vector<const PlannedContainer*> replacing_;
  // The health checks of the containers this run starts, by name.
  std::map<std::string, config::HealthCheck> health_;

  // After a container's start: one with a health check is waited for until
  // healthy; one without has the usual wait (waited: already had). Then its
  // service is checked.
  base::Status Settle(const std::string& name, bool waited, bool together = false) {
    if (auto check = health_.find(name); check != health_.end()) {
      // After the one window of a start together, healthy once is enough.
      const base::Status healthy = WaitHealthy(run_, name, check->second, waitTimeout_,
                                               together ? Settle::Once : Settle::Window);
      // A start that Notify=healthy still holds would keep its service
      // stopping for the manager's whole stop timeout: the container goes
      // first, so that the previous one can come back at once.
      if (!healthy && previous_ == Previous::KeepAside) {
        (void)run_.host.Podman({"stop", "-t", "5", name});
      }
      TRY(healthy);
    } else if (!waited) {
      run_.host.Sleep(quadlet::kContainerStartWaitSeconds);
    }
    TRY(quadlet::CheckIfContainerServiceStarted(run_.host, name, run_.logger));
    run_.report.Checked(quadlet::ServiceName(name));
    return {};
  }
  base::StringList units_;  // whose services this run starts, in order
};

// The generator drops a unit it cannot read without a word to the manager:
// asked first, in a folder of their own, it names the unit and the reason
// while the old services still run. Its warnings are told, not obeyed (it
// warns of every short image name, which works).
base::Status Units::Verdict(const Desired& desired) {
  const std::string& pod = desired.PodName();
  std::vector<std::pair<std::string, std::string>> units;
  if (!pod.empty()) units.emplace_back(pod + ".pod", desired.pod.unit.text);
  for (const auto& wanted : desired.containers) {
    if (wanted.handled) units.emplace_back(wanted.definition.name + ".container", wanted.unit.text);
  }
  if (units.empty()) return {};
  const std::optional<base::RunResult> verdict = run_.host.GeneratorVerdict(units);
  if (!verdict) {
    run_.logger.Debug("No Quadlet generator found: the units are written unchecked");
    return {};
  }
  if (!verdict->started) {
    return base::Error{"Failed to run the Quadlet generator on this run's units: " +
                       verdict->error};
  }
  const std::string folder = quadlet::UnitFolder(pod);
  for (const auto& line : base::SplitLines(verdict->errorOutput)) {
    std::string said = line;
    for (size_t at; !verdict->output.empty() &&
                    (at = said.find(verdict->output + "/")) != std::string::npos;) {
      said.replace(at, verdict->output.size() + 1, folder);
    }
    for (const auto& unit : units) {
      const std::string refusal = "converting \"" + unit.first + "\": ";
      if (size_t at = said.find(refusal); at != std::string::npos) {
        return base::Error{"The Quadlet generator refuses " + unit.first + ": " +
                           said.substr(at + refusal.size())};
      }
      const std::string warning = "Warning: " + unit.first + " ";
      if (size_t at = said.find(warning); at != std::string::npos) {
        run_.logger.Info("The Quadlet generator warns about " + unit.first + ": " +
                         said.substr(at + 9));
      }
    }
  }
  if (!verdict->ok()) {
    return base::Error{"The Quadlet generator failed on this run's units (" + verdict->error +
                       "): " + base::TrimSpace(verdict->errorOutput)};
  }
  return {};
}

base::Status Units::CheckUnitLines(const config::ContainerDefinition& c, const std::string& pod,
                                   bool portsNow) {
  if (c.autoUpdate) {
    TRY(podman::checkIfLoggedIntoRegistry(run_.host, run_.logger));
    run_.logger.Debug("Setting AutoUpdate=registry");
  }
  if (portsNow) {
    TRY(CheckPorts(c, pod));
  }
  for (const auto& volume : c.volumes) quadlet::checkIfFolderExists(run_.host, volume, run_.logger);
  for (const auto& secret : c.secrets) {
    TRY_ASSIGN(bool created, podman::EnsureSecret(run_.host, secret, run_.logger));
    if (created) run_.report.SecretCreated(secret);
  }
  return {};
}

base::Status Units::TakeDown(const PlannedUnit& unit) {
  TRY_ASSIGN(bool stopped, quadlet::StopAndDisableService(run_.host, unit.name, run_.logger));
  // A unit written by a run that failed before its reload never became a
  // service: there is nothing to stop, and the unit is replaced all the same.
  if (stopped) {
    run_.report.TakenDown(unit.service);
  } else {
    run_.logger.Debug("Service " + unit.name + " is not loaded");
  }
  return quadlet::RemoveUnitFile(run_.host, unit.path, run_.logger);
}

// One stop of every service replaced (a service never loaded makes it fail:
// then each is taken down on its own), each disabled, then the ports checked
// and the new units written; the one reload of the start follows.
base::Status Units::ReplaceTogether() {
  if (replacing_.empty()) return {};
  std::vector<std::string> services;
  for (const PlannedContainer* planned : replacing_)
    services.push_back(planned->wanted->unit.service);
  run_.logger.Debug("Stopping the services replaced together: " + base::RenderList(services));
  const base::RunResult stop = run_.host.StopServices(services);
  if (!stop.ok()) {
    run_.logger.Debug("Stopping them together failed: " + stop.error + "; one by one");
  }
  for (const PlannedContainer* planned : replacing_) {
    const PlannedUnit& unit = planned->wanted->unit;
    run_.report.Resume(unit.name);
    if (!stop.ok()) {
      TRY(TakeDown(unit));
    } else {
      const base::RunResult disable = run_.host.Systemctl("disable", unit.service);
      if (!disable.ok()) {
        return quadlet::SystemctlError(
            "Failed to disable service " + unit.name + ": " + disable.error, disable);
      }
      run_.report.TakenDown(unit.service);
    }
  }
  for (const PlannedContainer* planned : replacing_) {
    const PlannedUnit& unit = planned->wanted->unit;
    run_.report.Resume(unit.name);
    TRY(CheckPorts(planned->wanted->definition, ""));
    TRY(quadlet::WriteContainerUnit(run_.host, unit, run_.logger));
    run_.report.UnitWritten(unit, planned->before);
  }
  return {};
}

base::Status Units::Deploy(const Plan& plan, const PlannedContainer& planned) {
  const config::ContainerDefinition& c = planned.wanted->definition;
  const PlannedUnit& unit = planned.wanted->unit;
  TRY(quadlet::EnsureUserSystemdFolderExists(run_.host, run_.logger));
  quadlet::checkIfFolderExists(run_.host, quadlet::UnitFolder(plan.pod), run_.logger);
  if (!planned.unread.empty()) return base::Error{planned.unread};
  const bool exists = planned.action != ContainerAction::Write;
  run_.logger.Debug("Quadlet File " + unit.path + (exists ? " already exists" : " does not exist"));
  if (planned.action == ContainerAction::LeaveRunning) {
    TellLeftRunning(run_, unit);
    return {};
  }
  if (!planned.restartWhy.empty()) {
    run_.logger.Info(c.name + " " + planned.restartWhy + ": restarting it");
  }
  TRY(CheckUnitLines(c, plan.pod, !exists));
  TRY(Keep("container", unit, planned.before));
  TRY_ASSIGN(std::optional<config::HealthCheck> health, config::ReadHealth(c.health));
  if (health) health_[c.name] = *health;
  // Started together, the services replaced are taken down together, once
  // every container has passed its checks.
  if (exists && starts_ == Starts::Together && plan.pod.empty()) {
    replacing_.push_back(&planned);
    units_.push_back(c.name);
    return {};
  }
  if (exists) {
    TRY(TakeDown(unit));
    TRY(CheckPorts(c, plan.pod));
  }
  TRY(quadlet::WriteContainerUnit(run_.host, unit, run_.logger));
  run_.report.UnitWritten(unit, planned.before);
  units_.push_back(c.name);
  return {};
}

// One start of every service, then one window of the usual length in which
// the states are read a few times a second; a service that fails ends the
// wait. Every service is watched for the whole window unless one failed, and
// then the first one not active is the run's error. A start call that fails
// (systemctl waits for every job, so one service that cannot start fails it)
// skips the window: the checks still name the service.
base::Status Units::StartTogether() {
  std::vector<std::string> services;
  for (const auto& name : units_) services.push_back(quadlet::ServiceName(name));
  run_.logger.Debug("Starting container services together: " + base::RenderList(units_));
  // Held by Notify=healthy, a start would not return for an unhealthy
  // container: with a health check among them the starts are queued.
  const base::RunResult start =
      health_.empty() ? run_.host.StartServices(services) : run_.host.QueueStart(services);
  bool failed = !start.ok();
  if (failed) {
    run_.logger.Debug("Starting the services together failed: " + start.error);
    for (const auto& line : base::SaidLines(start)) run_.logger.Debug(line);
  } else {
    for (const auto& service : services) run_.report.Started(service);
  }
  run_.report.StartedTogether();
  constexpr uint64_t kPollMilliseconds = 250;
  const uint64_t end =
      run_.host.Milliseconds() + uint64_t{quadlet::kContainerStartWaitSeconds} * 1000;
  for (uint64_t now = run_.host.Milliseconds(); now < end && !failed;
       now = run_.host.Milliseconds()) {
    TRY(Interrupted());
    run_.host.SleepMilliseconds(static_cast<unsigned>(std::min(kPollMilliseconds, end - now)));
    const base::RunResult states = run_.host.ServiceStates(services);
    failed = states.output.find("failed") != std::string::npos;
  }
  if (failed) run_.logger.Debug("A service failed within the settle window");
  for (const auto& name : units_) {
    if (failed && quadlet::ServiceIsActive(run_.host, quadlet::ServiceName(name))) continue;
    TRY(Settle(name, true, true));
  }
  if (!start.ok()) {
    return quadlet::SystemctlError("Failed to start container services: " + start.error, start);
  }
  return {};
}

// A pod left running stays as it is: only the members this run replaced
// are started, each on its own as services without a pod are; with none of
// them, the manager has nothing to learn.
base::Status Units::Start(const Plan& plan) {
  const bool throughPod = plan.start == StartAction::ThroughPod;
  if (plan.podAction == PodAction::Kept && !throughPod) {
    run_.logger.Debug("Pod service " + quadlet::ServiceName(plan.pod, quadlet::UnitKind::Pod) +
                      " is active and kept running");
  }
  if (plan.start == StartAction::None) return {};
  TRY(ReplaceTogether());
  quadlet::ReloadSystemdDaemon(run_.host, run_.logger);
  run_.report.Reloaded();
  if (plan.start == StartAction::Together) return StartTogether();
  if (throughPod) {
    TRY(quadlet::StartPodService(run_.host, plan.pod, run_.logger));
    run_.report.Started(quadlet::ServiceName(plan.pod, quadlet::UnitKind::Pod));
    run_.host.Sleep(quadlet::kPodStartWaitSeconds);
  }
  for (const auto& name : units_) {
    TRY(Interrupted());
    if (!throughPod) {
      // A start held by Notify=healthy would not return for an unhealthy
      // container: it is queued, and the health wait decides.
      TRY(health_.count(name) > 0 ? quadlet::QueueContainerService(run_.host, name, run_.logger)
                                  : quadlet::StartContainerService(run_.host, name, run_.logger));
      run_.report.Started(quadlet::ServiceName(name));
    }
    TRY(Settle(name, throughPod));
  }
  return {};
}

}  // namespace

std::unique_ptr<Deployer> UnitDeployer(const Run& run, Unchanged unchanged, Starts starts,
                                       Previous previous, unsigned waitTimeout) {
  return std::make_unique<Units>(run, unchanged, starts, previous, waitTimeout);
}

}  // namespace marvik::deploy
