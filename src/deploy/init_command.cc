/*
 * Runs one init command through the host, records the outcome in the run's report and turns a
 * failure into the error to end with.
 */
#include "deploy/init_command.h"

#include "base/text.h"
#include "quadlet/paths.h"

namespace marvik::deploy {

base::Status ExecuteInitCommand(const Run& run, const std::string& command) {
  base::RunResult result = run.host.RunInitCommand(command);
  // Recorded before the result is tested, so failed commands appear in the report too.
  run.report.InitCommand(command, result.ok());
  if (result.ok()) {
    run.logger.Debug("Command executed successfully: " + command);
    return {};
  }

  base::RunResult user = run.host.Whoami();
  if (!user.ok()) return base::Error{"Failed to get current user: " + user.error};
  // The usual cause: the account may not create its folder under the users folder.
  if (command.find(std::string(quadlet::kQuadletUsersDir) + "/") != std::string::npos) {
    // The command's own text selects this advice; the slash requires a path below the users
    // folder.
    const std::string root = quadlet::QuadletRoot();
    run.logger.Error("The folder " + root +
                     " must be created with root privileges and ownership changed to the current "
                     "user.");
    // Trimming drops the newline that whoami prints, which would split the chown command.
    return base::Error{"Create that folder and execute 'chown -R " + base::TrimSpace(user.output) +
                       " " + root + "' with root privileges."};
  }
  return base::Error{"Error executing command: " + result.errorOutput};
}

}  // namespace marvik::deploy
