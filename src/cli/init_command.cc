/*
 * Runs an init command through bash and turns a failure into a message the user can act on. When
 * the failed command's text names a path below the users folder, the message gives the chown
 * command to run, with the current user filled in; otherwise it carries the command's error
 * output.
 */
#include "cli/init_command.h"

#include "base/errors.h"
#include "base/process.h"
#include "base/text.h"
#include "quadlet/paths.h"

namespace marvik::cli {

void ExecuteInitCommand(const std::string& command, const log::Logger& logger) {
  const base::RunOptions separate{base::ChildInput::Null, "", base::ChildOutput::Separate};
  base::RunResult result = base::Run("bash", {"-c", command}, separate);
  if (result.ok()) {
    logger.Debug("Command executed successfully: " + command);
    return;
  }

  base::RunResult user = base::Run("whoami", {}, separate);
  if (!user.ok()) logger.Fail("Failed to get current user: " + user.error);
  // The usual cause: the account may not create its folder under the users folder.
  if (command.find(std::string(quadlet::kQuadletUsersDir) + "/") != std::string::npos) {
    const std::string root = quadlet::QuadletRoot();
    logger.Error("The folder " + root +
                 " must be created with root privileges and ownership changed to the current "
                 "user.");
    // whoami ends its output with a newline, which would split the quoted command if it were not
    // trimmed.
    logger.Fail("Create that folder and execute 'chown -R " + base::TrimSpace(user.output) + " " +
                root + "' with root privileges.");
  }
  logger.Fail("Error executing command: " + result.errorOutput);
}

}  // namespace marvik::cli
