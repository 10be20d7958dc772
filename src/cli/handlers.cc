// create and the deletes on the real host: the account and option checks,
// then the walk, and its end.
#include <unistd.h>

#include "cli/commands.h"
#include "cli/create.h"
#include "cli/delete.h"
#include "host/dry_run_host.h"
#include "host/real_host.h"

namespace marvik::cli {

void EndRun(const log::Logger& logger, const base::Status& status) {
  if (status) return;
  if (status.failure().told) throw base::ExitRequest{1};
  logger.Fail(status.error());
}

void RunCreate(const log::Logger& logger, const GlobalOptions& global,
               const CreateOptions& options) {
  if (::geteuid() == 0) {
    logger.Fail(
        "This script should not be run as root. Please use a non-priviliged user (such as "
        "containeruser).");
  }
  if (options.config.empty()) {
    logger.Fail("--config flag is required to specify the configuration file");
  }
  host::RealHost real;
  if (!options.dryRun) {
    const Report report(false);
    EndRun(logger, CreateWalk({logger, real, report}, options, global.withoutSystemd));
    return;
  }
  // A dry run tells its steps on standard output; of the log lines only its
  // errors are shown, as a run that changes nothing has no progress to tell.
  host::DryRunHost dry(real);
  const log::Logger quiet(log::Level::Error, logger.logFile());
  const Report report(true);
  EndRun(quiet, CreateWalk({quiet, dry, report}, options, global.withoutSystemd));
}

void RunDeleteContainer(const log::Logger& logger, const GlobalOptions& global,
                        const std::string& names) {
  host::RealHost real;
  const Report report(false);
  EndRun(logger, DeleteContainers({logger, real, report}, names, global.withoutSystemd));
}

void RunDeletePod(const log::Logger& logger, const std::string& pod) {
  host::RealHost real;
  const Report report(false);
  EndRun(logger, DeletePod({logger, real, report}, pod));
}

}  // namespace marvik::cli
