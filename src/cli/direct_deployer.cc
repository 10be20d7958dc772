// Direct with podman: podman pod create and podman run, no units and no
// services to start.
#include "cli/delete.h"
#include "cli/deployer.h"
#include "podman/containers.h"
#include "podman/pods.h"
#include "podman/ports.h"
#include "podman/secrets.h"
#include "quadlet/unit_files.h"

namespace marvik::cli {
namespace {

class Direct : public Deployer {
 public:
  explicit Direct(const Run& run) : run_(run) {}

  base::Status CheckContainer(const config::ContainerDefinition& c,
                              const std::string& /*pod*/) override {
    base::Expected<std::vector<std::string>> args = podman::RunArguments(c, "");
    if (!args) return args.failure();
    return {};
  }

  base::Status CheckPod(const config::PodDefinition& pod) override {
    return podman::CheckPodValues(pod);
  }

  base::Status Verdict(const std::vector<config::ContainerDefinition>& /*handled*/,
                       const std::string& /*pod*/) override {
    return {};
  }

  base::Expected<bool> PodLeftRunning(const config::PodDefinition& /*pod*/) override {
    return false;
  }

  base::Status CreatePod(const config::PodDefinition& pod) override {
    run_.logger.Debug("withoutSystemd: true");
    run_.logger.Debug("Creating Pod " + pod.name + " without systemd units.");
    if (base::Status created = podman::CreatePodWithoutSystemd(run_.host, pod, run_.logger);
        !created) {
      return created;
    }
    run_.report.CommandRun(podman::PodCreateArguments(pod));
    return {};
  }

  base::Status Deploy(const config::ContainerDefinition& c, const std::string& pod) override;

  base::Status Start(const std::string& /*pod*/) override { return {}; }

 private:
  const Run& run_;
};

// As with units: an old container goes only once its successor can run.
base::Status Direct::Deploy(const config::ContainerDefinition& c, const std::string& pod) {
  run_.logger.Debug("Creating " + c.name + " container");
  const bool exists = run_.host.ContainerExists(c.name);
  if (!exists) run_.logger.Debug("Container " + c.name + " does not exist, no need to delete.");
  for (const auto& volume : c.volumes) quadlet::checkIfFolderExists(run_.host, volume, run_.logger);
  if (c.autoUpdate) {
    run_.logger.Info("AutoUpdate only works when running the container as a systemd service.");
  }
  for (const auto& secret : c.secrets) {
    base::Expected<bool> created = podman::EnsureSecret(run_.host, secret, run_.logger);
    if (!created) return created.failure();
    if (*created) run_.report.SecretCreated(secret);
  }
  if (exists) {
    run_.logger.Debug("Container " + c.name + " exists, deleting it.");
    if (base::Status legacy = RemoveLegacyContainerUnit(run_, c.name); !legacy) return legacy;
    if (base::Status deleted = podman::RemoveContainer(run_.host, c.name); !deleted) {
      return base::Error{"Failed to delete existing container " + c.name + ": " + deleted.error()};
    }
    run_.logger.Info("Deleted existing container " + c.name);
    run_.report.ContainerRemoved(c.name);
  }
  if (!pod.empty()) {
    for (const auto& port : c.ports) {
      if (base::Status free = podman::CheckIfOpenPort(run_.host, port, run_.logger); !free) {
        return free;
      }
    }
  }
  const base::Expected<std::vector<std::string>> args = podman::RunArguments(c, pod);
  if (!args) return args.failure();
  if (base::Status ran = podman::RunContainer(run_.host, c, *args, run_.logger); !ran) return ran;
  run_.report.CommandRun(*args);
  return {};
}

}  // namespace

std::unique_ptr<Deployer> DirectDeployer(const Run& run) { return std::make_unique<Direct>(run); }

}  // namespace marvik::cli
