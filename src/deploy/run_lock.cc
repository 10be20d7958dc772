/*
 * Picks the path of a per-account lock file and holds an exclusive flock on it for the length of a
 * run. CurrentRunLockPlaces reads the environment and the ids, RunLockPath turns them into one
 * path or an error, and TakeRunLock opens that path and polls for the lock. The lock is the flock
 * itself; the text in the file only tells waiting runs who holds it.
 */
#include "deploy/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace marvik::deploy {
namespace {

// Who holds the lock, as its holder wrote it: "pid N (command), running since T".
std::string Holder(int fd) {
  char buffer[1024];
  // Reads one byte less than the buffer holds. An empty file gives 0, as when a holder has the
  // lock but has not yet written its line.
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return "a process that has not said who it is";
  std::string text(buffer, static_cast<size_t>(n));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Why path is no private folder of the account euid; "" when it is one.
std::string NotPrivate(const std::string& path, uid_t euid) {
  // front() needs a non-empty path; RunLockPath calls this only after testing for that.
  if (path.front() != '/') return "not an absolute path";
  struct stat st {};
  // lstat looks at a link itself; stat would follow it, and the link test below could not match.
  if (::lstat(path.c_str(), &st) != 0) return base::PathErrorText("lstat", path, errno);
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != euid) return "owned by uid " + std::to_string(st.st_uid);
  // Any group or other bit refuses the folder: 0750 & 077 leaves 050, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    (void)std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("open to group or others, mode ") + mode;
  }
  return "";
}

// Call only with the lock held, or it overwrites the real holder's line. The file is emptied first
// so that a shorter text leaves no tail of a longer one. Failures are ignored, since the lock does
// not depend on the text.
void SayWhoHolds(int fd, const std::string& command) {
  const std::string text =
      "pid " + std::to_string(::getpid()) + " (" + command + "), running since " + log::Timestamp();
  if (::ftruncate(fd, 0) == 0) {
    ssize_t ignored = ::pwrite(fd, text.data(), text.size(), 0);
    (void)ignored;
  }
}

}  // namespace

RunLockPlaces CurrentRunLockPlaces() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return {runtime != nullptr ? runtime : "", "/run/user/" + std::to_string(::getuid()),
          ::geteuid()};
}

base::Expected<std::string> RunLockPath(const RunLockPlaces& places, const log::Logger& logger) {
  std::string passedOver;
  if (!places.runtimeDir.empty() && places.runtimeDir != places.userRuntime) {
    const std::string why = NotPrivate(places.runtimeDir, places.euid);
    if (why.empty()) return places.runtimeDir + "/marvik.lock";
    passedOver = "XDG_RUNTIME_DIR " + places.runtimeDir +
                 " is not a private folder of this account (" + why + ")";
  }
  struct stat st {};
  const bool userRuntime = ::stat(places.userRuntime.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // Logged only when another place is left to use; otherwise the same reason goes into the error
  // below.
  if (!passedOver.empty() && (userRuntime || places.euid == 0)) {
    logger.Info(passedOver + "; the run lock goes to " +
                (userRuntime ? places.userRuntime : std::string("/run")));
  }
  if (userRuntime) return places.userRuntime + "/marvik.lock";
  // Root has no runtime folder of its own on most hosts; /run is root's alone.
  if (places.euid == 0) return std::string("/run/marvik.lock");
  // "/run/user/1000" gives "1000" for the loginctl hint.
  const std::string uid = places.userRuntime.substr(places.userRuntime.rfind('/') + 1);
  return base::Error{"Failed to take the run lock: this account has no runtime folder: " +
                     (passedOver.empty() ? "XDG_RUNTIME_DIR is not set" : passedOver) + " and " +
                     places.userRuntime +
                     " does not exist. Set XDG_RUNTIME_DIR to a private folder of the account "
                     "(mode 0700), log in as the account, or enable lingering for it (as root: "
                     "loginctl enable-linger " +
                     uid + ")"};
}

base::Status TakeRunLock(const std::string& path, unsigned timeoutSeconds,
                         const std::string& command, const log::Logger& logger, base::Fd& fd) {
  // Never through a link, and only a regular file of our own.
  fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) {
    return base::Error{"Failed to take the run lock: " + base::PathErrorText("open", path, errno)};
  }
  // Checks the descriptor already open, so the answer is about the very file that gets locked.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return base::Error{"Failed to take the run lock: " + path +
                       " is not a regular file of this account"};
  }
  // With a timeout of 0 the lock is still tried once, then the loop fails before its info line.
  const time_t deadline = ::time(nullptr) + static_cast<time_t>(timeoutSeconds);
  bool told = false;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return base::Error{"Failed to take the run lock: " +
                         base::PathErrorText("flock", path, errno)};
    }
    // Read again on each round, so the final error names the current holder even if the lock
    // changed hands meanwhile.
    const std::string holder = Holder(fd.get());
    if (::time(nullptr) >= deadline) {
      return base::Error{"Another marvik run holds the lock " + path + ": " + holder +
                         "; gave up after " + std::to_string(timeoutSeconds) + " s"};
    }
    if (!told) {
      logger.Info("Waiting up to " + std::to_string(timeoutSeconds) +
                  " s for another marvik run to finish: " + holder);
      told = true;
    }
    ::usleep(100 * 1000);
  }
  SayWhoHolds(fd.get(), command);
  return {};
}

}  // namespace marvik::deploy
