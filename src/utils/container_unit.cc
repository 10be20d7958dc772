#include "utils/container_unit.h"

#include <cctype>

#include "utils/errors.h"
#include "utils/files.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/podman.h"
#include "utils/secrets.h"
#include "utils/text.h"
#include "utils/units.h"

namespace utils {
namespace {

// A line break inside a value would split its unit line, and the generator
// then drops every unit of the folder.
void RejectLineBreaks(const ContainerDefinition& c, const std::string& pod,
                      const std::string& currentLevel, const std::string& logFile) {
  auto check = [&](const std::string& key, const std::string& value) {
    if (!HasLineBreak(value)) return;
    LogMessage("error",
               "Container " + c.name + ": the value of " + key +
                   " contains a line break, which a unit file line cannot hold",
               currentLevel, logFile);
    Exit(1);
  };
  auto checkAll = [&](const std::string& key, const StringList& values) {
    for (const auto& value : values) check(key, value);
  };
  check("name", c.name);
  check("pod", pod);
  check("image", c.image);
  check("serviceArgs", c.serviceArgs);
  check("podmanArgs", c.podmanArgs);
  for (const auto& [key, value] : c.env) {
    check("env", key);
    check("env." + key, value);
  }
  checkAll("secrets", c.secrets);
  checkAll("volumes", c.volumes);
  checkAll("cap_add", c.cap_add);
  checkAll("ports", c.ports);
}

}  // namespace

bool AutoUpdateRequested(const std::string& autoUpdate) {
  return autoUpdate == "true" || autoUpdate == "True";
}

void RequirePlainName(const std::string& what, const std::string& name,
                      const std::string& currentLevel, const std::string& logFile) {
  if (IsPlainPathComponent(name)) return;
  LogMessage("error",
             "Invalid " + what + " name \"" + name +
                 "\": it must not be empty, \".\" or \"..\" and must not contain \"/\"",
             currentLevel, logFile);
  Exit(1);
}

std::string extractArgumentValue(const std::string& args, const std::string& flag) {
  const std::string prefix = flag + "=";
  for (const auto& word : SplitFields(args)) {
    if (word.compare(0, prefix.size(), prefix) == 0) return word.substr(prefix.size());
  }
  return "";
}

std::string ContainerUnitPath(const std::string& name, const std::string& pod) {
  return CleanPath(UnitFolder(pod) + name + ".container");
}

std::string ContainerUnitText(const ContainerDefinition& c, const std::string& pod) {
  std::string unit;
  auto line = [&unit](const std::string& text) { unit += text + "\n"; };
  line("[Container]");
  line("ContainerName=" + c.name);
  line("Environment=CONTAINER_NAME='" + c.name + "'");
  line("Image=" + c.image);
  line("Timezone=Europe/Berlin");
  if (AutoUpdateRequested(c.autoUpdate)) line("AutoUpdate=registry");
  if (!pod.empty()) {
    line("Pod=" + pod + ".pod");
  } else {
    for (const auto& port : c.ports) line("PublishPort=" + port);
  }
  if (!c.serviceArgs.empty()) line("Exec=" + c.serviceArgs);
  if (Contains(c.podmanArgs, "--userns=")) {
    std::string userns = extractArgumentValue(c.podmanArgs, "--userns");
    if (!userns.empty()) line("UserNS=" + userns);
  }
  if (Contains(c.podmanArgs, "--network=")) {
    std::string network = extractArgumentValue(c.podmanArgs, "--network");
    if (!network.empty()) line("Network=" + network);
  }
  for (const auto& cap : c.cap_add) line("AddCapability=" + cap);
  for (const auto& volume : c.volumes) line("Volume=" + volume);
  for (const auto& [key, value] : c.env) {
    line("Environment=" + ToUpper(key) + "='" + value + "'");
    line("Label=" + ToUpper(key) + "='" + value + "'");
  }
  line("Label=RUNNING_IN_SYSTEMD=true");
  for (const auto& secret : c.secrets) line("Secret=" + secret);
  line("");
  line("[Install]");
  line("WantedBy=default.target");
  return unit;
}

void CheckUnitValues(const ContainerDefinition& c, const std::string& pod,
                     const std::string& currentLevel, const std::string& logFile) {
  RequirePlainName("container", c.name, currentLevel, logFile);
  RejectLineBreaks(c, pod, currentLevel, logFile);
}

void CreateContainerQuadlet(const ContainerDefinition& c, const std::string& pod,
                            const std::string& currentLevel, const std::string& logFile) {
  EnsureUserSystemdFolderExists(currentLevel, logFile);
  checkIfFolderExists(UnitFolder(pod), currentLevel, logFile);

  const std::string path = ContainerUnitPath(c.name, pod);
  if (CheckIfFileExists(path, currentLevel, logFile)) {
    DeleteSystemdService(c.name, path, currentLevel, logFile);
  }

  // The checks of the unit's lines, in the order of those lines.
  if (AutoUpdateRequested(c.autoUpdate)) {
    checkIfLoggedIntoRegistry(currentLevel, logFile);
    LogMessage("debug", "Setting AutoUpdate=registry", currentLevel, logFile);
  }
  if (pod.empty()) {
    for (const auto& port : c.ports) CheckIfOpenPort(port, currentLevel, logFile);
  }
  for (const auto& volume : c.volumes) checkIfFolderExists(volume, currentLevel, logFile);
  for (const auto& secret : c.secrets) EnsureSecret(secret, currentLevel, logFile);

  std::string error;
  if (!WriteFileAtomic(path, ContainerUnitText(c, pod), false, error)) {
    LogMessage("error", "Failed to write Quadlet container file: " + error, currentLevel, logFile);
    Exit(1);
  }
  LogMessage("debug", "Quadlet Container file created at " + path, currentLevel, logFile);
}

}  // namespace utils
