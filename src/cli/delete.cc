#include "cli/delete.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "base/text.h"
#include "cli/commands.h"
#include "podman/containers.h"
#include "podman/pods.h"
#include "quadlet/paths.h"
#include "quadlet/services.h"
#include "quadlet/unit_files.h"

namespace marvik::cli {

void RequireName(config::NameKind kind, const std::string& name, const log::Logger& logger) {
  if (base::Status valid = config::CheckName(kind, name); !valid) logger.Fail(valid.error());
}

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

void DeletePod(const std::string& pod, const log::Logger& logger) {
  const quadlet::PodFolder folder = quadlet::UserPodFolder(pod);
  if (quadlet::CheckIfQuadletPodFolderExists(folder, logger)) {
    quadlet::deleteQuadletPodFolder(folder, logger);
  }
  if (base::Status removed = podman::RemovePod(pod); !removed) {
    logger.Fail("Failed to delete pod " + pod + ": " + removed.error());
  }
}

void RunDeleteContainer(const log::Logger& logger, const std::string& names) {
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
