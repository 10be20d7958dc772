// The create walk: from the configuration document to running services, the
// same walk for a run and a dry run; only the host and the report differ.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/errors.h"
#include "deploy/deployer.h"

namespace marvik::deploy {

struct CreateOptions {
  std::string config;
  std::string ignore;
  std::string update;
  // Report what would be done, doing nothing.
  bool dryRun = false;
  // Leave a unit whose text is unchanged and whose service is active alone.
  bool keepUnchanged = false;
  // Exit status 2 when the run changed (or a dry run would change) anything.
  bool detailedExitCode = false;
  // systemd mode: every service started by one call, one settle window for all.
  bool startTogether = false;
  // Keep what the run replaces until it has succeeded; put it back if not.
  bool rollback = false;
  // Seconds a container with a health check may take to become healthy; 0
  // for its check's own default.
  unsigned waitTimeout = 0;
  // The deployment whose revision the run records ("": the document's file
  // name without its extension), how many revisions it keeps, and whether
  // the run changed anything (asked at its end; a run that did not records
  // nothing). Without changed, nothing is recorded.
  std::string name;
  unsigned historyMax = 10;
  // Once everything is started, remove what the deployment's last ok
  // revision had and the document no longer names.
  bool prune = false;
  // marvik rollback: the image each container runs, and the revision put back.
  std::map<std::string, std::string> pinned;
  unsigned rollbackTo = 0;
  std::function<bool()> changed;
  // A YAML mapping of secret name to value ("-": standard input): missing
  // secrets are created from it, and those that hold another value replaced.
  std::string secretsFile;
};

// Everything after the account and option checks: reads the document, runs
// the init commands, checks every definition, then sets up the pod and the
// containers and starts them. The error is the line the run ends with.
base::Status CreateWalk(const Run& run, const CreateOptions& options, bool withoutSystemd);

}  // namespace marvik::deploy
