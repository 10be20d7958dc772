// marvik rollback: a revision of a deployment put back through the create
// walk, each container on the image ID that revision recorded.
#pragma once

#include "base/errors.h"
#include "deploy/deployer.h"
#include "deploy/walk.h"

namespace marvik::deploy {

// options: as create's, with name or config naming the deployment; to: the
// revision (0: the last good one before the newest). Checks that the
// revision is there, ran in this mode and that its images are still on the
// host before anything is changed; the walk then runs with --rollback.
base::Status RollBackTo(const Run& run, CreateOptions options, unsigned to, bool withoutSystemd);

}  // namespace marvik::deploy
