#include "cli/delete.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/text.h"
#include "cli/commands.h"
#include "config/names.h"
#include "podman/containers.h"
#include "podman/pods.h"
#include "quadlet/paths.h"
#include "quadlet/services.h"
#include "quadlet/unit_files.h"

namespace marvik::cli {

base::Status DeleteContainer(const std::string& name, const log::Logger& logger) {
  const std::string unit = quadlet::AllUsersContainerUnitPath(name);
  struct stat st {};
  if (::stat(unit.c_str(), &st) == 0) {
    if (std::remove(unit.c_str()) != 0) {
      logger.Fail("Failed to delete file " + unit + ": " +
                  base::PathErrorText("remove", unit, errno));
    }
    logger.Debug("Quadlet file " + unit + " deleted successfully");
    quadlet::ReloadSystemdDaemon(logger);
  }
  return podman::RemoveContainer(name);
}

namespace {

// Fails unless name follows the name rule (config/names.h).
void RequireName(config::NameKind kind, const std::string& name, const log::Logger& logger) {
  if (base::Status valid = config::CheckName(kind, name); !valid) logger.Fail(valid.error());
}

// Removes the pod's folder of units and the pod, or fails.
void DeletePod(const std::string& pod, const log::Logger& logger) {
  const quadlet::PodFolder folder = quadlet::UserPodFolder(pod);
  if (quadlet::CheckIfQuadletPodFolderExists(folder, logger)) {
    quadlet::deleteQuadletPodFolder(folder, logger);
  }
  if (base::Status removed = podman::RemovePod(pod); !removed) {
    logger.Fail("Failed to delete pod " + pod + ": " + removed.error());
  }
}

// The pod folder whose unit create wrote for the container: "" for the
// quadlet root itself; nothing when the account has no such unit.
std::optional<std::string> UserUnitPod(const std::string& name) {
  const std::string file = name + ".container";
  const std::string root = quadlet::QuadletRoot();
  struct stat st {};
  if (::lstat((root + "/" + file).c_str(), &st) == 0) return "";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    std::error_code kind;
    if (!entry.is_directory(kind) || entry.is_symlink(kind)) continue;
    if (::lstat((entry.path().string() + "/" + file).c_str(), &st) == 0) {
      return entry.path().filename().string();
    }
  }
  return std::nullopt;
}

// Without it the next reload or boot would bring the service back.
void TakeDownUserUnit(const std::string& name, const log::Logger& logger) {
  const std::optional<std::string> pod = UserUnitPod(name);
  if (!pod) return;
  config::ContainerDefinition container;
  container.name = name;
  quadlet::DeleteSystemdService(container, *pod, logger, quadlet::NotLoaded::RemoveUnit);
}

}  // namespace

void RunDeleteContainer(const log::Logger& logger, const std::string& names, bool withoutSystemd) {
  logger.StartFile();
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
    RequireName(config::NameKind::Container, piece, logger);
  }
  for (const auto& name : pieces) {
    if (!withoutSystemd) TakeDownUserUnit(name, logger);
    if (base::Status deleted = DeleteContainer(name, logger); !deleted) {
      logger.Fail("Failed to delete container " + name + ": " + deleted.error());
    }
    logger.Info("Container " + name + " deleted successfully");
  }
}

void RunDeletePod(const log::Logger& logger, const std::string& pod) {
  logger.StartFile();
  RequireName(config::NameKind::Pod, pod, logger);
  DeletePod(pod, logger);
}

}  // namespace marvik::cli
