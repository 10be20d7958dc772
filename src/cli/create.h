// The create walk: from the configuration document to running services, the
// same walk for a run and a dry run; only the host and the report differ.
#pragma once

#include "base/errors.h"
#include "cli/commands.h"
#include "cli/deployer.h"

namespace marvik::cli {

// Everything after the account and option checks: reads the document, runs
// the init commands, checks every definition, then sets up the pod and the
// containers and starts them. The error is the line the run ends with.
base::Status CreateWalk(const Run& run, const CreateOptions& options, bool withoutSystemd);

}  // namespace marvik::cli
