// The command handlers. Each returns when its command ran to the end and
// ends the run through EndRun or Fail otherwise. The duties a command
// has before its handler runs (log file, output, account, --config, lock)
// are fields of its row in the command table and done there.
#pragma once

#include <string>

#include "base/errors.h"
#include "cli/report_print.h"
#include "deploy/walk.h"
#include "log/logger.h"

namespace marvik::cli {

using deploy::CreateOptions;

// The options of the root that every command sees.
struct GlobalOptions {
  std::string logLevel = "info";
  std::string logFile;
  // Containers and pods are run with podman directly, without units.
  bool withoutSystemd = false;
  // How long create and delete wait for another run of the account.
  unsigned lockTimeout = 60;
  // "text" (lines for people), "json" (one report on standard output at the
  // end) or, for validate, "sarif".
  std::string output = "text";
};

// Where a run below this layer failed becomes its last line and exit status 1;
// a told error ends it without another line.
void EndRun(const log::Logger& logger, const base::Status& status);

// An error line, then the end of the process with status 1: the one way a
// command fails.
[[noreturn]] void Fail(const log::Logger& logger, const base::Error& error);
// A bare line (log::Logger::Note), then the end with status 1: how install
// reports its own failures.
[[noreturn]] void Fatal(const log::Logger& logger, const std::string& text);

void RunCreate(const log::Logger& logger, const GlobalOptions& global,
               const CreateOptions& options);
void RunDeleteContainer(const log::Logger& logger, const GlobalOptions& global,
                        const std::string& names);
void RunDeletePod(const log::Logger& logger, const GlobalOptions& global, const std::string& pod);
void RunInstall(const log::Logger& logger, bool verify);
void RunUpdate(const log::Logger& logger);
void RunConfigs(const GlobalOptions& global);
// Exit status 1 when the document has an error; the findings as text lines,
// JSON or SARIF (global.output).
void RunValidate(const GlobalOptions& global, const std::string& config);
void RunVersion();
// Exit status 0 when the host matches the document, 2 when anything differs.
void RunStatus(const log::Logger& logger, const GlobalOptions& global, const std::string& config,
               const std::string& name);
// marvik rollback: revision to (0: the last good one before the newest)
// through the create walk.
void RunRollback(const log::Logger& logger, const GlobalOptions& global, CreateOptions options,
                 unsigned to);
void RunHistory(const log::Logger& logger, const GlobalOptions& global, const std::string& config,
                const std::string& name);

}  // namespace marvik::cli
