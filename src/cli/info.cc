// version, configs and update: marvik itself and where it keeps its files.
#include <unistd.h>

#include <iostream>

#include "base/settings.h"
#include "cli/commands.h"
#include "quadlet/paths.h"
#include "update/self_update.h"

namespace marvik::cli {

void RunVersion() { std::cout << base::settings::Version << "\n"; }

void RunConfigs() {
  std::cout
      << "Quadlet files:              " << quadlet::QuadletRoot() << "\n"
      << "Systemd service unit files: " << quadlet::GeneratedServicesFolder() << "\n"
      << "auth.json:                  /home/containeruser/.config/containers/auth.json\n"
      << "registries.conf:            /home/containeruser/.config/containers/registries.conf\n"
      << "storage.conf:               /home/containeruser/.config/containers/storage.conf\n"
      << "containers.conf:            /home/containeruser/.config/containers/containers.conf\n";
}

void RunUpdate(const log::Logger& logger) {
  if (::geteuid() != 0) logger.Fail("This command must be run with sudo privileges.");
  update::UpdateMarvik(logger);
}

}  // namespace marvik::cli
