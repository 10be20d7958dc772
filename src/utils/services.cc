#include "utils/services.h"

#include <unistd.h>

#include "process/process.h"
#include "utils/errors.h"
#include "utils/log.h"
#include "utils/text.h"

namespace utils {
namespace {

constexpr unsigned kContainerStartWaitSeconds = 4;
constexpr unsigned kPodStartWaitSeconds = 5;

void SleepSeconds(unsigned seconds) {
  while (seconds > 0) seconds = ::sleep(seconds);
}

}  // namespace

void StartQuadletContainerService(const StringList& units, const std::string& currentLevel,
                                  const std::string& logFile) {
  for (const auto& name : units) {
    LogMessage("debug", "Starting container service " + name, currentLevel, logFile);
    process::Result start =
        process::RunCaptured("systemctl", {"--user", "start", name + ".service"});
    if (!start.ok()) {
      LogMessage("error", "Failed to start container service: " + start.error, currentLevel,
                 logFile);
      Exit(1);
    }
    SleepSeconds(kContainerStartWaitSeconds);
    CheckIfContainerServiceStarted(name, currentLevel, logFile);
  }
}

void StartQuadletPodService(const std::string& pod, const StringList& units,
                            const std::string& currentLevel, const std::string& logFile) {
  LogMessage("info", "Starting systemd pod " + pod, currentLevel, logFile);
  const std::vector<std::string> args{"--user", "start", pod + "-pod.service"};
  LogMessage("debug", "cmd: " + process::RenderCommand("systemctl", args), currentLevel, logFile);
  process::Result start = process::RunCaptured("systemctl", args);
  if (!start.ok()) {
    LogMessage("error",
               "Failed to start pod service: " + start.error + ".  Run 'systemctl --user status " +
                   pod + "-pod' to debug",
               currentLevel, logFile);
    Exit(1);
  }
  LogMessage("info", "Started pod service " + pod, currentLevel, logFile);
  LogMessage("debug",
             "Pod service started. Waiting 5 seconds to ensure that the individual container "
             "services return 'active'.",
             currentLevel, logFile);
  SleepSeconds(kPodStartWaitSeconds);
  for (const auto& name : units) CheckIfContainerServiceStarted(name, currentLevel, logFile);
}

void CheckIfContainerServiceStarted(const std::string& name, const std::string& currentLevel,
                                    const std::string& logFile) {
  process::Result check =
      process::RunCaptured("systemctl", {"--user", "is-active", name + ".service"});
  if (!check.ok()) {
    LogMessage("error",
               "Failed to check if container service " + name + " is active: " + check.error +
                   ". Run 'systemctl --user status " + name + "' to debug",
               currentLevel, logFile);
    Exit(1);
  }
  if (TrimSpace(check.output) != "active") {
    LogMessage("error", "Container service " + name + " is not active", currentLevel, logFile);
    Exit(1);
  }
  LogMessage("info", "(is-active) Started container service " + name, currentLevel, logFile);
}

}  // namespace utils
