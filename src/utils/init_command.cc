#include "utils/init_command.h"

#include <unistd.h>

#include "process/process.h"
#include "utils/errors.h"
#include "utils/log.h"
#include "utils/text.h"

namespace utils {
void ExecuteInitCommand(const std::string& command, const std::string& currentLevel,
                        const std::string& logFile) {
  const process::Options separate{process::Input::Null, "", process::Output::Separate};
  process::Result result = process::Run("bash", {"-c", command}, separate);
  if (result.ok()) {
    LogMessage("debug", "Command executed successfully: " + command, currentLevel, logFile);
    return;
  }

  process::Result user = process::Run("whoami", {}, separate);
  if (!user.ok()) {
    LogMessage("error", "Failed to get current user: " + user.error, currentLevel, logFile);
    Exit(1);
  }
  // The usual cause: the account may not create its folder under the users folder.
  if (command.find("/etc/containers/systemd/users/") != std::string::npos) {
    const std::string uid = std::to_string(::getuid());
    LogMessage("error",
               "The folder /etc/containers/systemd/users/" + uid +
                   " must be created with root privileges and ownership changed to the current "
                   "user.",
               currentLevel, logFile);
    LogMessage("error",
               "Create that folder and execute 'chown -R " + TrimSpace(user.output) +
                   " /etc/containers/systemd/users/" + uid + "' with root privileges.",
               currentLevel, logFile);
  } else {
    LogMessage("error", "Error executing command: " + result.errorOutput, currentLevel, logFile);
  }
  Exit(1);
}

}  // namespace utils
