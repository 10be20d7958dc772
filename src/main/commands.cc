#include "main/commands.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "utils/errors.h"
#include "utils/log.h"
#include "utils/settings.h"

namespace marvik {
namespace {

void StartLogFile(const GlobalOptions& global) {
  if (!global.logFile.empty()) utils::CreateLogFile(global.logFile, global.logLevel);
}

[[noreturn]] void NotAvailable(const GlobalOptions& global, const std::string& command) {
  utils::LogMessage("error", "The command '" + command + "' is not available in this build",
                    global.logLevel, global.logFile);
  utils::Exit(1);
}

}  // namespace

void RunVersion() { std::cout << utils::settings::Version << "\n"; }

void RunConfigs(const GlobalOptions& global) {
  StartLogFile(global);
  const std::string uid = std::to_string(::getuid());
  std::cout << "Quadlet files:              /etc/containers/systemd/users/" << uid << "\n"
            << "Systemd service unit files: /run/user/" << uid << "/systemd/generator\n"
            << "auth.json:                  /home/containeruser/.config/containers/auth.json\n"
            << "registries.conf:            /home/containeruser/.config/containers/registries.conf\n"
            << "storage.conf:               /home/containeruser/.config/containers/storage.conf\n"
            << "containers.conf:            /home/containeruser/.config/containers/containers.conf\n";
}

void RunCreate(const GlobalOptions& global, const CreateOptions&) { NotAvailable(global, "create"); }
void RunDeleteContainer(const GlobalOptions& global, const std::string&) {
  NotAvailable(global, "delete container");
}
void RunDeletePod(const GlobalOptions& global, const std::string&) {
  NotAvailable(global, "delete pod");
}
void RunInstall(const GlobalOptions& global, bool) { NotAvailable(global, "install"); }
void RunUpdate(const GlobalOptions& global) { NotAvailable(global, "update"); }

}  // namespace marvik
