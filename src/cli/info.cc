// version, configs and update: marvik itself and where it keeps its files.
#include <array>
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/settings.h"
#include "cli/commands.h"
#include "quadlet/paths.h"
#include "update/self_update.h"

namespace marvik::cli {

void RunVersion() { std::cout << base::settings::Version << "\n"; }

void RunConfigs(const GlobalOptions& global) {
  // Fixed to this account's home, whoever runs the command. File names are appended directly, so
  // the closing slash must stay.
  const std::string home = "/home/containeruser/.config/containers/";
  // Label, JSON key and path, in the order the lines stand.
  const std::vector<std::array<std::string, 3>> paths = {
      {"Quadlet files:              ", "quadlet_files", quadlet::QuadletRoot()},
      {"Systemd service unit files: ", "systemd_service_unit_files",
       quadlet::GeneratedServicesFolder()},
      {"auth.json:                  ", "auth_json", home + "auth.json"},
      {"registries.conf:            ", "registries_conf", home + "registries.conf"},
      {"storage.conf:               ", "storage_conf", home + "storage.conf"},
      {"containers.conf:            ", "containers_conf", home + "containers.conf"},
  };
  if (global.output == "json") {
    nlohmann::json report = {{"format_version", kReportFormatVersion}, {"command", "configs"}};
    // The first assignment creates the "paths" object. nlohmann::json sorts object keys, so the
    // report starts with auth_json although the table starts with quadlet_files.
    for (const auto& [label, key, path] : paths) report["paths"][key] = path;
    std::cout << report.dump(2) << "\n";
    return;
  }
  // Labels carry their own padding to 28 characters, which lines the paths up; a longer label
  // needs all of them widened.
  for (const auto& [label, key, path] : paths) std::cout << label << path << "\n";
}

// EndRun returns on success and otherwise throws the request to exit with status 1.
void RunUpdate(const log::Logger& logger) { EndRun(logger, update::UpdateMarvik(logger)); }

}  // namespace marvik::cli
