// Direct with podman: podman pod create and podman run, no units and no
// services to start.
#include "deploy/delete.h"
#include "deploy/deployer.h"
#include "deploy/health.h"
#include "deploy/rollback.h"
#include "podman/containers.h"
#include "podman/pods.h"
#include "podman/ports.h"
#include "podman/secrets.h"
#include "quadlet/services.h"
#include "quadlet/unit_files.h"

namespace marvik::deploy {
namespace {

class Direct : public Deployer {
 public:
  Direct(const Run& run, Previous previous, unsigned waitTimeout)
      : run_(run), previous_(previous), kept_(run), waitTimeout_(waitTimeout) {}

  base::Status Verdict(const Desired& /*desired*/) override { return {}; }

  // Every container of the run is run again anyway, whatever its secrets.
  base::Expected<Plan> Decide(const Desired& desired, const std::set<std::string>& /*replaced*/,
                              bool keepPod, const Revision* /*last*/) override {
    return DecideDirect(run_.host, desired, keepPod, previous_ == Previous::KeepAside);
  }

  base::Status CreatePod(const Plan& /*plan*/, const WantedPod& pod) override {
    // Recorded first: a run killed right after still has its pod taken down.
    if (previous_ == Previous::KeepAside && run_.journal != nullptr) {
      run_.journal->podCreated = true;
      if (base::Status saved = run_.journal->Save(); !saved) {
        run_.logger.Info("Warning: cannot record the run's intent: " + saved.error());
      }
    }
    run_.logger.Debug("withoutSystemd: true");
    run_.logger.Debug("Creating Pod " + pod.definition.name + " without systemd units.");
    TRY(podman::CreatePodWithoutSystemd(run_.host, pod.definition, pod.createArguments,
                                        run_.logger));
    run_.report.CommandRun(pod.createArguments);
    podCreated_ = true;
    return {};
  }

  base::Status Deploy(const Plan& plan, const PlannedContainer& planned) override;

  // With --rollback or a health check: what this run started is watched
  // through the settle window (or until healthy), so that a failed start
  // can still be undone; without, podman run's success is the start.
  base::Status Start(const Plan& /*plan*/) override {
    std::vector<std::string> plain;
    for (const auto& [name, check] : started_) {
      if (check) {
        TRY(WaitHealthy(run_, name, *check, waitTimeout_, Settle::Window));
      } else if (previous_ == Previous::KeepAside) {
        plain.push_back(name);
      }
    }
    return WatchRunning(run_, plain);
  }
  base::Status Undo(const std::string& pod, const base::Error& failure) override {
    return kept_.Undo(pod, podCreated_, failure);
  }
  base::Status Discard() override { return kept_.Discard(); }

 private:
  const Run& run_;
  Previous previous_;
  ContainersKeptAside kept_;  // with --rollback
  bool podCreated_ = false;
  unsigned waitTimeout_;
  // The containers this run started, with their health checks.
  std::vector<std::pair<std::string, std::optional<config::HealthCheck>>> started_;
};

// As with units: an old container goes only once its successor can run.
base::Status Direct::Deploy(const Plan& plan, const PlannedContainer& planned) {
  const WantedContainer& wanted = *planned.wanted;
  const config::ContainerDefinition& c = wanted.definition;
  const std::string& pod = plan.pod;
  run_.logger.Debug("Creating " + c.name + " container");
  const bool exists = run_.host.ContainerExists(c.name);
  if (previous_ == Previous::KeepAside && run_.host.ContainerExists(AsideName(c.name))) {
    return base::Error{"Container " + AsideName(c.name) +
                       " is left from an earlier --rollback run; remove it, or rename it back "
                       "to " +
                       c.name + ", before this run"};
  }
  if (!exists) run_.logger.Debug("Container " + c.name + " does not exist, no need to delete.");
  for (const auto& volume : c.volumes) quadlet::checkIfFolderExists(run_.host, volume, run_.logger);
  if (c.autoUpdate) {
    run_.logger.Info("AutoUpdate only works when running the container as a systemd service.");
  }
  for (const auto& secret : c.secrets) {
    TRY_ASSIGN(bool created, podman::EnsureSecret(run_.host, secret, run_.logger));
    if (created) run_.report.SecretCreated(secret);
  }
  if (exists) {
    run_.logger.Debug("Container " + c.name + " exists, deleting it.");
    TRY(RemoveLegacyContainerUnit(run_, c.name));
    if (previous_ == Previous::KeepAside) {
      TRY(kept_.SetAside(c.name));
    } else {
      if (base::Status deleted = podman::RemoveContainer(run_.host, c.name); !deleted) {
        return base::Error{"Failed to delete existing container " + c.name + ": " +
                           deleted.error()};
      }
      run_.logger.Info("Deleted existing container " + c.name);
      run_.report.ContainerRemoved(c.name);
    }
  }
  if (!pod.empty()) {
    for (const auto& port : c.ports) {
      TRY(podman::CheckIfOpenPort(run_.host, port, run_.logger));
    }
  }
  // A podman run that fails may still leave a container of that name.
  if (!exists && previous_ == Previous::KeepAside) kept_.New(c.name);
  TRY(podman::RunContainer(run_.host, c, wanted.runArguments, run_.logger));
  run_.report.CommandRun(wanted.runArguments);
  TRY_ASSIGN(std::optional<config::HealthCheck> health, config::ReadHealth(c.health));
  started_.emplace_back(c.name, std::move(health));
  return {};
}

}  // namespace

std::unique_ptr<Deployer> DirectDeployer(const Run& run, Previous previous, unsigned waitTimeout) {
  return std::make_unique<Direct>(run, previous, waitTimeout);
}

}  // namespace marvik::deploy
