#include "utils/podman.h"

#include "process/process.h"
#include "utils/errors.h"
#include "utils/log.h"
#include "utils/settings.h"
#include "utils/text.h"

namespace utils {
namespace {

bool PodmanStatus(const std::vector<std::string>& args) {
  return process::Run("podman", args).ok();
}

}  // namespace

bool CheckIfPodExists(const std::string& pod) { return PodmanStatus({"pod", "exists", pod}); }

void CheckImageAndLoginStatus(const std::string& image, const std::string& currentLevel,
                              const std::string& logFile) {
  if (Contains(image, std::string(settings::privateRegistryHost))) {
    checkIfLoggedIntoRegistry(currentLevel, logFile);
  }
}

void checkIfLoggedIntoRegistry(const std::string& currentLevel, const std::string& logFile) {
  const std::string host(settings::privateRegistryHost);
  if (process::RunCaptured("podman", {"login", "--get-login", host}).ok()) {
    LogMessage("debug", "User is logged in to " + host, currentLevel, logFile);
    return;
  }
  LogMessage("error", "Not logged in to " + host, currentLevel, logFile);
  LogMessage("info", "See " + std::string(settings::registryLoginHelpURL), currentLevel, logFile);
  Exit(1);
}

void CheckAndPullImage(const std::string& image, const std::string& currentLevel,
                       const std::string& logFile) {
  if (PodmanStatus({"image", "exists", image})) {
    LogMessage("debug", "Image " + image + " is already present locally.", currentLevel, logFile);
    return;
  }
  LogMessage("info",
             "Image " + image +
                 " not found locally. Pulling the image... (This can take a few seconds/minutes "
                 "depending on the image size)",
             currentLevel, logFile);
  process::Result pull = process::RunCaptured("podman", {"pull", image});
  if (!pull.ok()) {
    LogMessage("error",
               "Failed to pull image " + image + ": " + pull.error + "\nOutput:\n" + pull.output,
               currentLevel, logFile);
    Exit(1);
  }
  LogMessage("info", "Successfully pulled image " + image, currentLevel, logFile);
}

std::string HostPort(const std::string& portSpec) {
  std::string rest = portSpec;
  // A bracketed IPv6 address may itself hold colons.
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return rest;
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest[0] == ':') rest.erase(0, 1);
    size_t colon = rest.find(':');
    return colon == std::string::npos ? "" : rest.substr(0, colon);
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = rest.find(':', start);
    parts.push_back(rest.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // "8080" and "8080:80" name the host port first; "ip:8080:80" second.
  const std::string& host = parts.size() <= 2 ? parts[0] : parts[parts.size() - 2];
  return host.substr(0, host.find('/'));
}

void CheckIfOpenPort(const std::string& portSpec, const std::string& currentLevel,
                     const std::string& logFile) {
  const std::string port = HostPort(portSpec);
  if (port.empty()) {
    LogMessage("debug", "Port " + portSpec + " publishes no fixed host port; nothing to check.",
               currentLevel, logFile);
    return;
  }
  process::Result lsof = process::RunCaptured("lsof", {"-i", ":" + port});
  if (lsof.started && lsof.exitStatus == 0) {
    LogMessage("error", "Port " + port + " already in use.", currentLevel, logFile);
    Exit(1);
  }
  if (lsof.started && lsof.exitStatus == 1) {
    LogMessage("debug", "Port " + port + " is open and will be used.", currentLevel, logFile);
    return;
  }
  LogMessage("error",
             "CheckIfOpenPort() for port " + port + " failed with error: " + lsof.error + "\n",
             currentLevel, logFile);
  Exit(1);
}

}  // namespace utils
