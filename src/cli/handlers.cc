// create and the deletes on the real host: the walk, its report and its end.
#include <functional>
#include <iostream>
#include <optional>

#include "base/signals.h"
#include "cli/commands.h"
#include "cli/report_print.h"
#include "deploy/delete.h"
#include "deploy/revert.h"
#include "deploy/walk.h"
#include "host/dry_run_host.h"
#include "host/real_host.h"

namespace marvik::cli {

using deploy::DeleteContainers;
using deploy::DeletePod;
using deploy::Report;

namespace {

// The report and the exit status of a walk: with --output json the report
// on standard output, also for a failed run; then the failure's line and
// status 1, or with detailedExitCode status 2 for a run that changed.
void Finish(const log::Logger& logger, const GlobalOptions& global, const std::string& command,
            bool dryRun, const Report& report, const host::Actions& changes,
            const base::Status& status, bool detailedExitCode) {
  const bool changed = host::ChangedAnything(changes);
  if (global.output == "json") {
    std::cout << ReportJson(report, {command, dryRun, global.withoutSystemd, changed,
                                     status ? "" : status.error()})
              << std::flush;
  }
  EndRun(logger, status);
  if (detailedExitCode && changed) throw base::ExitRequest{2};
}

}  // namespace

void EndRun(const log::Logger& logger, const base::Status& status) {
  if (status) return;
  if (status.failure().told) throw base::ExitRequest{1};
  Fail(logger, status.failure());
}

void Fail(const log::Logger& logger, const base::Error& error) {
  logger.Error(error);
  throw base::ExitRequest{1};
}

void Fatal(const log::Logger& logger, const std::string& text) {
  logger.Note(text);
  throw base::ExitRequest{1};
}

namespace {

using Walk = std::function<base::Status(const deploy::Run&, const CreateOptions&, bool)>;

// create and rollback on the real host, or in a dry run on the dry-run host.
void RunWalk(const log::Logger& logger, const GlobalOptions& global, const CreateOptions& options,
             const std::string& command, const Walk& walk) {
  // The prompt stays off standard output while that carries the report.
  host::RealHost real(global.output == "json" ? host::PromptTo::Terminal
                                              : host::PromptTo::StandardOutput);
  if (!options.dryRun) {
    host::RecordingHost recording(real);
    Report report;
    // A signal stops the walk at its next step, to be undone like a failure;
    // the run then ends by it.
    std::optional<base::DeferSignals> defer;
    if (options.rollback) defer.emplace();
    CreateOptions recorded = options;
    recorded.changed = [&recording] { return host::ChangedAnything(recording.actions()); };
    const base::Status status = walk({logger, recording, report}, recorded, global.withoutSystemd);
    if (defer) defer->End();
    Finish(logger, global, command, false, report, recording.actions(), status,
           options.detailedExitCode);
    return;
  }
  // A dry run tells its steps on standard output; of the log lines only its
  // errors are shown, as a run that changes nothing has no progress to tell.
  host::DryRunHost dry(real);
  const log::Logger quiet(log::Level::Error, logger.logFile());
  WouldLines lines(std::cout);
  Report report(global.output == "text" ? &lines : nullptr);
  const base::Status status = walk({quiet, dry, report}, options, global.withoutSystemd);
  Finish(quiet, global, command, true, report, dry.actions(), status, options.detailedExitCode);
}

}  // namespace

void RunCreate(const log::Logger& logger, const GlobalOptions& global,
               const CreateOptions& options) {
  RunWalk(logger, global, options, "create", deploy::CreateWalk);
}

void RunRollback(const log::Logger& logger, const GlobalOptions& global, CreateOptions options,
                 unsigned to) {
  options.rollback = true;
  RunWalk(logger, global, options, "rollback",
          [to](const deploy::Run& run, const CreateOptions& o, bool withoutSystemd) {
            return deploy::RollBackTo(run, o, to, withoutSystemd);
          });
}

void RunDeleteContainer(const log::Logger& logger, const GlobalOptions& global,
                        const std::string& names) {
  host::RealHost real;
  host::RecordingHost recording(real);
  Report report;
  const base::Status status =
      DeleteContainers({logger, recording, report}, names, global.withoutSystemd);
  Finish(logger, global, "delete container", false, report, recording.actions(), status, false);
}

void RunDeletePod(const log::Logger& logger, const GlobalOptions& global, const std::string& pod) {
  host::RealHost real;
  host::RecordingHost recording(real);
  Report report;
  const base::Status status = DeletePod({logger, recording, report}, pod, global.withoutSystemd);
  Finish(logger, global, "delete pod", false, report, recording.actions(), status, false);
}

}  // namespace marvik::cli
