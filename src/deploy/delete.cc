#include "deploy/delete.h"

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "config/names.h"
#include "podman/containers.h"
#include "podman/pods.h"
#include "quadlet/paths.h"
#include "quadlet/services.h"
#include "quadlet/unit_files.h"

namespace marvik::deploy {
namespace {

// The pod folder whose unit create wrote for the container: "" for the
// quadlet root itself; nothing when the account has no such unit.
std::optional<std::string> UserUnitPod(host::Host& host, const std::string& name) {
  const std::string file = name + ".container";
  const std::string root = quadlet::QuadletRoot();
  const auto exists = [&host](const std::string& path) {
    const base::Expected<base::PathState> state = host.LookUp(path, false);
    return state && *state == base::PathState::Exists;
  };
  if (exists(root + "/" + file)) return "";
  std::vector<std::string> folders = host.SubFolders(root);
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    if (exists(root + "/" + folder + "/" + file)) return folder;
  }
  return std::nullopt;
}

// Without it the next reload or boot would bring the service back. A service
// the manager never loaded only loses its unit. True when there was a unit:
// its service has been stopped then.
base::Expected<bool> TakeDownUserUnit(const Run& run, const std::string& name) {
  const std::optional<std::string> pod = UserUnitPod(run.host, name);
  if (!pod) return false;
  TRY_ASSIGN(bool stopped, quadlet::StopAndDisableService(run.host, name, run.logger));
  if (stopped) {
    run.report.TakenDown(quadlet::ServiceName(name));
  } else {
    run.logger.Debug("Service " + name + " is not loaded");
  }
  config::ContainerDefinition container;
  container.name = name;
  const std::string path = quadlet::ContainerUnitPath(container, *pod);
  TRY(quadlet::RemoveUnitFile(run.host, path, run.logger));
  run.report.UnitRemoved(path);
  return true;
}

// True once the legacy unit is gone; false when there was none.
base::Expected<bool> RemoveLegacyUnit(const Run& run, const std::string& name) {
  const std::string unit = quadlet::AllUsersContainerUnitPath(name);
  if (const base::Expected<base::PathState> state = run.host.LookUp(unit);
      !state || *state != base::PathState::Exists) {
    return false;
  }
  if (base::Status removed = run.host.RemoveFile(unit); !removed) {
    return base::Error{"Failed to delete file " + unit + ": " + removed.error()};
  }
  run.logger.Debug("Quadlet file " + unit + " deleted successfully");
  run.report.UnitRemoved(unit);
  quadlet::ReloadSystemdDaemon(run.host, run.logger);
  return true;
}

// Once the Podman objects are gone, the manager forgets the services whose
// units went, or it lists them as "not-found failed" until the next boot.
// One this run did not stop may still be stopping (its container went under
// it): the stop waits for that.
base::Status ForgetServices(const Run& run, const std::vector<std::string>& services,
                            bool stopped) {
  for (const auto& service : services) {
    if (!stopped) {
      TRY(quadlet::SettleService(run.host, service, run.logger));
    }
    TRY(quadlet::ResetFailedService(run.host, service, run.logger));
  }
  return {};
}

// The services of the units in a pod folder, members first, in name order.
// A file whose name no unit of ours can have is left out: systemctl reads
// a name with "*" or "?" as a pattern.
std::vector<std::string> PodFolderServices(host::Host& host, const std::string& folder) {
  std::vector<std::string> files = host.FilesIn(folder);
  std::sort(files.begin(), files.end());
  std::vector<std::string> members;
  std::vector<std::string> pods;
  for (const auto& file : files) {
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string stem = file.substr(0, dot);
    const std::string type = file.substr(dot);
    if (type == ".container" && config::CheckName(config::NameKind::Container, stem)) {
      members.push_back(quadlet::ServiceName(stem));
    } else if (type == ".pod" && config::CheckName(config::NameKind::Pod, stem)) {
      pods.push_back(quadlet::ServiceName(stem, quadlet::UnitKind::Pod));
    }
  }
  members.insert(members.end(), pods.begin(), pods.end());
  return members;
}

}  // namespace

base::Status RemoveLegacyContainerUnit(const Run& run, const std::string& name) {
  TRY(RemoveLegacyUnit(run, name));
  return {};
}

base::Status DeleteContainers(const Run& run, const std::string& names, bool withoutSystemd) {
  base::StringList pieces;
  for (size_t start = 0;;) {
    size_t comma = names.find(',', start);
    pieces.push_back(names.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Every name is checked before the first is deleted.
  for (auto& piece : pieces) {
    piece = base::TrimSpace(piece);
    TRY(config::CheckName(config::NameKind::Container, piece));
  }
  for (const auto& name : pieces) {
    run.report.Step("container " + name);
    run.report.Container(name);
    // What can fail comes first: nothing is stopped for a name whose old
    // unit cannot be removed.
    TRY_ASSIGN(bool legacy, RemoveLegacyUnit(run, name));
    bool taken = false;
    if (!withoutSystemd) {
      TRY_ASSIGN(bool down, TakeDownUserUnit(run, name));
      taken = down;
    }
    if (base::Status removed = podman::RemoveContainer(run.host, name); !removed) {
      return base::Error{"Failed to delete container " + name + ": " + removed.error()};
    }
    run.report.ContainerRemoved(name);
    if (!withoutSystemd && (legacy || taken)) {
      TRY(ForgetServices(run, {quadlet::ServiceName(name)}, taken));
    }
    run.logger.Info("Container " + name + " deleted successfully");
  }
  return {};
}

base::Status DeletePod(const Run& run, const std::string& pod, bool withoutSystemd) {
  run.report.Step("pod");
  TRY(config::CheckName(config::NameKind::Pod, pod));
  run.report.Pod(pod);
  const quadlet::PodFolder folder = quadlet::UserPodFolder(pod);
  TRY_ASSIGN(bool exists, quadlet::CheckIfQuadletPodFolderExists(run.host, folder, run.logger));
  std::vector<std::string> services;
  if (exists) {
    if (!withoutSystemd) services = PodFolderServices(run.host, folder.path);
    TRY(quadlet::deleteQuadletPodFolder(run.host, folder, run.logger));
    run.report.UnitRemoved(folder.path);
  }
  if (base::Status removed = podman::RemovePod(run.host, pod); !removed) {
    return base::Error{"Failed to delete pod " + pod + ": " + removed.error()};
  }
  run.report.PodRemoved(pod);
  // Nothing stopped these services: the pod's removal ended them.
  return ForgetServices(run, services, false);
}

}  // namespace marvik::deploy
