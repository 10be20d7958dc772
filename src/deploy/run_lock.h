// One create or delete at a time for an account: an flock(2) on a file in
// the account's runtime folder, which the kernel releases when the holder
// dies, so no stale lock is ever left to remove by hand.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "log/logger.h"

namespace marvik::deploy {

// Where a run's lock may go, as this process finds them.
struct RunLockPlaces {
  std::string runtimeDir;   // $XDG_RUNTIME_DIR, "" when unset
  std::string userRuntime;  // /run/user/<uid>
  uid_t euid = 0;
};
RunLockPlaces CurrentRunLockPlaces();

// The lock file of the running user: marvik.lock in $XDG_RUNTIME_DIR when
// that is a private folder of the account (a folder, not a link, owned by
// the effective uid, closed to group and others; an info line says why one
// is passed over), else in /run/user/<uid> when that folder is there, else
// for root /run/marvik.lock. Else the error says what to do.
base::Expected<std::string> RunLockPath(const RunLockPlaces& places, const log::Logger& logger);

// Takes the lock at path, waiting up to timeoutSeconds (0: not at all) for
// its holder, with one line that names the holder; the error names it too.
// lock holds it until it is closed.
base::Status TakeRunLock(const std::string& path, unsigned timeoutSeconds,
                         const std::string& command, const log::Logger& logger, base::Fd& lock);

}  // namespace marvik::deploy
