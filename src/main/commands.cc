#include "main/commands.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "install/runner.h"
#include "install/scripts.h"
#include "utils/container_unit.h"
#include "utils/errors.h"
#include "utils/log.h"
#include "utils/os_release.h"
#include "utils/removal.h"
#include "utils/self_update.h"
#include "utils/settings.h"
#include "utils/text.h"

namespace marvik {
namespace {

void StartLogFile(const GlobalOptions& global) {
  if (!global.logFile.empty()) utils::CreateLogFile(global.logFile, global.logLevel);
}

}  // namespace

void RunVersion() { std::cout << utils::settings::Version << "\n"; }

void RunConfigs(const GlobalOptions& global) {
  StartLogFile(global);
  const std::string uid = std::to_string(::getuid());
  std::cout
      << "Quadlet files:              /etc/containers/systemd/users/" << uid << "\n"
      << "Systemd service unit files: /run/user/" << uid << "/systemd/generator\n"
      << "auth.json:                  /home/containeruser/.config/containers/auth.json\n"
      << "registries.conf:            /home/containeruser/.config/containers/registries.conf\n"
      << "storage.conf:               /home/containeruser/.config/containers/storage.conf\n"
      << "containers.conf:            /home/containeruser/.config/containers/containers.conf\n";
}

void RunDeleteContainer(const GlobalOptions& global, const std::string& names) {
  StartLogFile(global);
  std::vector<std::string> pieces;
  for (size_t start = 0;;) {
    size_t comma = names.find(',', start);
    pieces.push_back(names.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (const auto& piece : pieces) {
    const std::string name = utils::TrimSpace(piece);
    utils::RequirePlainName("container", name, global.logLevel, global.logFile);
    std::string error = utils::DeleteContainer(name, global.logLevel, global.logFile);
    if (!error.empty()) {
      utils::LogMessage("error", "Failed to delete container " + name + ": " + error,
                        global.logLevel, global.logFile);
      utils::Exit(1);
    }
    utils::LogMessage("info", "Container " + name + " deleted successfully", global.logLevel,
                      global.logFile);
  }
}

void RunDeletePod(const GlobalOptions& global, const std::string& pod) {
  StartLogFile(global);
  utils::RequirePlainName("pod", pod, global.logLevel, global.logFile);
  utils::DeletePod(pod, global.logLevel, global.logFile);
}

void RunInstall(const GlobalOptions& global, bool verify) {
  StartLogFile(global);
  const utils::DistroInfo distro = utils::GetLinuxDistroInfo(global.logLevel, global.logFile);
  const std::string release = distro.version.substr(0, 2);
  const bool supported = distro.version.size() >= 2 && (release == "22" || release == "24");
  if (!supported) {
    utils::LogMessage("error", "Unsupported version: " + distro.version, global.logLevel,
                      global.logFile);
    utils::Exit(1);
  }
  namespace scripts = install::scripts;
  if (verify) {
    utils::LogMessage("info", "Verifying Podman Installation on Ubuntu Version " + distro.version,
                      global.logLevel, global.logFile);
    install::TestPodman(
        release == "22" ? scripts::test_podman_ubuntu20_22_sh : scripts::test_podman_ubuntu24_sh,
        global.logFile, utils::LogMessage, global.logLevel);
    return;
  }
  utils::LogMessage("info", "Installing Podman on Ubuntu Version " + distro.version + "\n",
                    global.logLevel, global.logFile);
  install::Podman(release == "22" ? scripts::install_podman_ubuntu20_22_sh
                                  : scripts::install_podman_ubuntu24_sh,
                  global.logFile, utils::LogMessage, global.logLevel);
}

void RunUpdate(const GlobalOptions& global) {
  if (::geteuid() != 0) {
    utils::LogMessage("error", "This command must be run with sudo privileges.", global.logLevel,
                      global.logFile);
    utils::Exit(1);
  }
  utils::UpdateMarvik(global.logLevel, global.logFile);
}

}  // namespace marvik
