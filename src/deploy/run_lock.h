// One create or delete at a time for an account: an flock(2) on a file in
// the account's runtime folder, which the kernel releases when the holder
// dies, so no stale lock is ever left to remove by hand.
#pragma once

#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "log/logger.h"

namespace marvik::deploy {

// The lock file of the running user: /run/user/<uid>/marvik.lock, or for
// root without that folder /run/marvik.lock.
std::string RunLockPath();

// Takes the lock at path, waiting up to timeoutSeconds (0: not at all) for
// its holder, with one line that names the holder; the error names it too.
// lock holds it until it is closed.
base::Status TakeRunLock(const std::string& path, unsigned timeoutSeconds,
                         const std::string& command, const log::Logger& logger, base::Fd& lock);

}  // namespace marvik::deploy
