// Direct with podman: podman pod create and podman run, no units and no
// services to start.
#include <map>

#include "deploy/delete.h"
#include "deploy/deployer.h"
#include "podman/containers.h"
#include "podman/inspect.h"
#include "podman/pods.h"
#include "podman/ports.h"
#include "podman/secrets.h"
#include "quadlet/unit_files.h"

namespace marvik::deploy {
namespace {

// The name an existing container goes by while its successor is tried.
std::string AsideName(const std::string& name) { return name + ".marvik-previous"; }

// A container as it was before this run first touched its name.
struct KeptContainer {
  std::string name;
  bool existed = false;  // then renamed aside, stopped
  bool running = false;
};

// Whether podman inspect says the container runs.
bool Running(host::Host& host, const std::string& name) {
  const base::RunResult inspect = host.InspectContainers({name});
  if (!inspect.ok()) return false;
  const base::Expected<std::map<std::string, podman::Container>> found =
      podman::ParseContainers(inspect);
  if (!found) return false;
  const auto it = found->find(name);
  return it != found->end() && it->second.running;
}

class Direct : public Deployer {
 public:
  Direct(const Run& run, Previous previous) : run_(run), previous_(previous) {}

  base::Status Verdict(const Desired& /*desired*/) override { return {}; }

  // Every container of the run is run again anyway.
  void SecretsReplaced(const std::set<std::string>& /*names*/) override {}

  // Reached for an existing pod that this run would create again. podman
  // pod create --replace takes its containers with it, and a pod cannot be
  // renamed aside, so a rollback could not bring them back.
  base::Expected<bool> PodLeftRunning(const WantedPod& pod) override {
    if (previous_ == Previous::KeepAside) {
      return base::Error{"--rollback cannot keep pod " + pod.definition.name +
                         " without systemd: creating it again replaces the pod and its "
                         "containers; use --update to replace its containers only, or run "
                         "without --rollback"};
    }
    return false;
  }

  base::Status CreatePod(const WantedPod& pod) override {
    run_.logger.Debug("withoutSystemd: true");
    run_.logger.Debug("Creating Pod " + pod.definition.name + " without systemd units.");
    TRY(podman::CreatePodWithoutSystemd(run_.host, pod.definition, pod.createArguments,
                                        run_.logger));
    run_.report.CommandRun(pod.createArguments);
    podCreated_ = true;
    return {};
  }

  base::Status Deploy(const WantedContainer& wanted, const std::string& pod) override;

  base::Status Start(const std::string& /*pod*/) override { return {}; }
  base::Status Undo(const std::string& pod, const base::Error& failure) override;
  base::Status Discard() override;

 private:
  // With --rollback an existing container is stopped and renamed aside
  // rather than removed.
  base::Status SetAside(const std::string& name);

  const Run& run_;
  Previous previous_;
  std::vector<KeptContainer> kept_;
  bool podCreated_ = false;
};

base::Status Direct::SetAside(const std::string& name) {
  const std::string aside = AsideName(name);
  KeptContainer kept{name, true, Running(run_.host, name)};
  base::RunResult stop = run_.host.Podman({"stop", name});
  if (!stop.ok()) {
    return base::Error{"Failed to stop existing container " + name + ": " + stop.output};
  }
  base::RunResult rename = run_.host.Podman({"rename", name, aside});
  if (!rename.ok()) {
    return base::Error{"Failed to rename existing container " + name + " to " + aside + ": " +
                       rename.output};
  }
  run_.logger.Info("Kept existing container " + name + " aside as " + aside);
  run_.report.KeptAside(name, aside);
  kept_.push_back(std::move(kept));
  return {};
}

// As with units: an old container goes only once its successor can run.
base::Status Direct::Deploy(const WantedContainer& wanted, const std::string& pod) {
  const config::ContainerDefinition& c = wanted.definition;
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
      TRY(SetAside(c.name));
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
  if (!exists && previous_ == Previous::KeepAside) kept_.push_back({c.name, false, false});
  TRY(podman::RunContainer(run_.host, c, wanted.runArguments, run_.logger));
  run_.report.CommandRun(wanted.runArguments);
  return {};
}

// This run's containers go (a podman run that failed may have left one), the
// previous ones get their names back and run again if they ran, and a pod
// that this run created goes last.
base::Status Direct::Undo(const std::string& pod, const base::Error& failure) {
  if (kept_.empty() && !podCreated_) return failure;  // it failed before it changed anything
  run_.logger.Info("Rolling back: " + failure.text);
  RollbackTrouble trouble(run_.logger);
  for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
    const std::string what = "container " + kept->name;
    if (run_.host.ContainerExists(kept->name)) {
      if (base::Status removed = podman::RemoveContainer(run_.host, kept->name); !removed) {
        trouble.Note("Rollback of " + what + " failed: " + removed.error());
        run_.report.RolledBack("container", kept->name, "restore-failed");
        continue;
      }
    }
    if (!kept->existed) {
      run_.logger.Info("Rolled back " + what + ": removed, as it did not exist before");
      run_.report.RolledBack("container", kept->name, "removed");
      continue;
    }
    base::RunResult back = run_.host.Podman({"rename", AsideName(kept->name), kept->name});
    if (back.ok() && kept->running) back = run_.host.Podman({"start", kept->name});
    if (!back.ok()) {
      trouble.Note("Rollback of " + what + " failed: " + back.output);
      run_.report.RolledBack("container", kept->name, "restore-failed");
      continue;
    }
    run_.logger.Info("Rolled back " + what + ": the previous container is back" +
                     (kept->running ? " and running" : ""));
    run_.report.RolledBack("container", kept->name, "restored");
  }
  if (podCreated_) {
    if (base::Status removed = podman::RemovePod(run_.host, pod); !removed) {
      trouble.Note("Rollback of pod " + pod + " failed: " + removed.error());
      run_.report.RolledBack("pod", pod, "restore-failed");
    } else {
      run_.logger.Info("Rolled back pod " + pod + ": removed, as it did not exist before");
      run_.report.RolledBack("pod", pod, "removed");
    }
  }
  return trouble.Outcome(failure);
}

base::Status Direct::Discard() {
  for (const KeptContainer& kept : kept_) {
    if (!kept.existed) continue;
    if (base::Status removed = podman::RemoveContainer(run_.host, AsideName(kept.name)); !removed) {
      return base::Error{"The run succeeded, but the previous container " + AsideName(kept.name) +
                         " was not removed: " + removed.error()};
    }
    run_.logger.Debug("Removed the previous container " + AsideName(kept.name));
  }
  return {};
}

}  // namespace

std::unique_ptr<Deployer> DirectDeployer(const Run& run, Previous previous) {
  return std::make_unique<Direct>(run, previous);
}

}  // namespace marvik::deploy
