#include "deploy/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace marvik::deploy {
namespace {

// Who holds the lock, as its holder wrote it: "pid N (command), running since T".
std::string Holder(int fd) {
  char buffer[1024];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return "a process that has not said who it is";
  std::string text(buffer, static_cast<size_t>(n));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void SayWhoHolds(int fd, const std::string& command) {
  const std::string text =
      "pid " + std::to_string(::getpid()) + " (" + command + "), running since " + log::Timestamp();
  if (::ftruncate(fd, 0) == 0) {
    ssize_t ignored = ::pwrite(fd, text.data(), text.size(), 0);
    (void)ignored;
  }
}

}  // namespace

std::string RunLockPath() {
  const std::string runtime = "/run/user/" + std::to_string(::getuid());
  struct stat st {};
  // Root has no runtime folder of its own on most hosts; /run is root's alone.
  if (::geteuid() == 0 && ::stat(runtime.c_str(), &st) != 0) return "/run/marvik.lock";
  return runtime + "/marvik.lock";
}

base::Status TakeRunLock(const std::string& path, unsigned timeoutSeconds,
                         const std::string& command, const log::Logger& logger, base::Fd& fd) {
  // Never through a link, and only a regular file of our own.
  fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) {
    return base::Error{"Failed to take the run lock: " + base::PathErrorText("open", path, errno)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return base::Error{"Failed to take the run lock: " + path +
                       " is not a regular file of this account"};
  }
  const time_t deadline = ::time(nullptr) + static_cast<time_t>(timeoutSeconds);
  bool told = false;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return base::Error{"Failed to take the run lock: " +
                         base::PathErrorText("flock", path, errno)};
    }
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
