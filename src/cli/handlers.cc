// create and the deletes on the real host: the account and option checks,
// then the walk, its report and its end.
#include <unistd.h>

#include <iostream>
#include <optional>

#include "base/signals.h"
#include "cli/commands.h"
#include "deploy/delete.h"
#include "deploy/run_lock.h"
#include "deploy/walk.h"
#include "host/dry_run_host.h"
#include "host/real_host.h"

namespace marvik::cli {

using deploy::CurrentRunLockPlaces;
using deploy::DeleteContainers;
using deploy::DeletePod;
using deploy::Report;
using deploy::RunLockPath;
using deploy::TakeRunLock;

namespace {

// The report and the exit status of a walk: with --output json the report
// on standard output, also for a failed run; then the failure's line and
// status 1, or with detailedExitCode status 2 for a run that changed.
void Finish(const log::Logger& logger, const GlobalOptions& global, const std::string& command,
            const Report& report, const host::Actions& changes, const base::Status& status,
            bool detailedExitCode) {
  const bool changed = host::ChangedAnything(changes);
  if (global.output == "json") {
    std::cout << report.Json(command, global.withoutSystemd, changed, status ? "" : status.error())
              << std::flush;
  }
  EndRun(logger, status);
  if (detailedExitCode && changed) throw base::ExitRequest{2};
}

// Held until the command ends; its failure ends the command.
void LockOrEnd(const log::Logger& logger, const GlobalOptions& global, const std::string& command,
               base::Fd& lock) {
  const base::Expected<std::string> path = RunLockPath(CurrentRunLockPlaces(), logger);
  if (!path) EndRun(logger, path.failure());
  EndRun(logger, TakeRunLock(*path, global.lockTimeout, command, logger, lock));
}

Report::Lines WouldLines(const GlobalOptions& global) {
  return global.output == "text" ? Report::Lines::WouldLines : Report::Lines::None;
}

}  // namespace

void EndRun(const log::Logger& logger, const base::Status& status) {
  if (status) return;
  if (status.failure().told) throw base::ExitRequest{1};
  logger.Fail(status.failure());
}

void RequireOutput(const log::Logger& logger, const GlobalOptions& global) {
  if (global.output == "sarif") logger.Fail("--output sarif is only for validate");
}

void RunCreate(const log::Logger& logger, const GlobalOptions& global,
               const CreateOptions& options) {
  RequireOutput(logger, global);
  if (::geteuid() == 0) {
    logger.Fail(
        "This script should not be run as root. Please use a non-priviliged user (such as "
        "containeruser).");
  }
  if (options.config.empty()) {
    logger.Fail("--config flag is required to specify the configuration file");
  }
  base::Fd lock;
  LockOrEnd(logger, global, "marvik create --config " + options.config, lock);
  // The prompt stays off standard output while that carries the report.
  host::RealHost real(global.output == "json" ? host::PromptTo::Terminal
                                              : host::PromptTo::StandardOutput);
  if (!options.dryRun) {
    host::RecordingHost recording(real);
    const Report report(false, Report::Lines::None);
    // A signal stops the walk at its next step, to be undone like a failure;
    // the run then ends by it.
    std::optional<base::DeferSignals> defer;
    if (options.rollback) defer.emplace();
    const base::Status status =
        CreateWalk({logger, recording, report}, options, global.withoutSystemd);
    if (defer) defer->End();
    Finish(logger, global, "create", report, recording.actions(), status, options.detailedExitCode);
    return;
  }
  // A dry run tells its steps on standard output; of the log lines only its
  // errors are shown, as a run that changes nothing has no progress to tell.
  host::DryRunHost dry(real);
  const log::Logger quiet(log::Level::Error, logger.logFile());
  const Report report(true, WouldLines(global));
  const base::Status status = CreateWalk({quiet, dry, report}, options, global.withoutSystemd);
  Finish(quiet, global, "create", report, dry.actions(), status, options.detailedExitCode);
}

void RunDeleteContainer(const log::Logger& logger, const GlobalOptions& global,
                        const std::string& names) {
  RequireOutput(logger, global);
  base::Fd lock;
  LockOrEnd(logger, global, "marvik delete container " + names, lock);
  host::RealHost real;
  host::RecordingHost recording(real);
  const Report report(false, Report::Lines::None);
  const base::Status status =
      DeleteContainers({logger, recording, report}, names, global.withoutSystemd);
  Finish(logger, global, "delete container", report, recording.actions(), status, false);
}

void RunDeletePod(const log::Logger& logger, const GlobalOptions& global, const std::string& pod) {
  RequireOutput(logger, global);
  base::Fd lock;
  LockOrEnd(logger, global, "marvik delete pod " + pod, lock);
  host::RealHost real;
  host::RecordingHost recording(real);
  const Report report(false, Report::Lines::None);
  const base::Status status = DeletePod({logger, recording, report}, pod, global.withoutSystemd);
  Finish(logger, global, "delete pod", report, recording.actions(), status, false);
}

}  // namespace marvik::cli
