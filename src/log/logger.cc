#include "log/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/errors.h"
#include "base/files.h"

namespace marvik::log {
namespace {

void WriteAll(int fd, const std::string& text) {
  // One write call per line so that lines of several processes do not tear.
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
}

// Never through a link in the last component, and without waiting on a fifo.
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Why what stands at path is no log file; "" for a regular file or a folder
// (a folder fails as ever on its own).
std::string Unfit(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link, not a regular file";
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return path + " is not a regular file";
  return "";
}

std::string LevelTag(Level level) {
  switch (level) {
    case Level::Error:
      return "[ERROR]:";
    case Level::Info:
      return "[INFO]:";
    case Level::Debug:
      return "[DEBUG]:";
  }
  return "";
}

}  // namespace

Level ParseLevel(const std::string& text) {
  if (text == "debug") return Level::Debug;
  if (text == "info") return Level::Info;
  return Level::Error;
}

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  (void)std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &local);
  return buffer;
}

Logger::Logger(Level level, std::string logFile) : level_(level), logFile_(std::move(logFile)) {}

void Logger::Debug(const std::string& message) const { Write(Level::Debug, message); }
void Logger::Info(const std::string& message) const { Write(Level::Info, message); }
void Logger::Error(const std::string& message) const { Write(Level::Error, message); }

void Logger::Error(const base::Error& error) const {
  Error(error.text);
  for (const auto& line : error.details) Error(line);
}

void Logger::Note(const std::string& text) const {
  WriteAll(STDERR_FILENO, Timestamp() + " " + text + "\n");
}

void Logger::Write(Level level, const std::string& message) const {
  const bool passes = level <= level_;
  const std::string text = LevelTag(level) + " " + message;
  if (passes) Note(text);
  if (logFile_.empty()) return;

  // Opened even for a filtered message: a missing log file is still created.
  std::string failure;
  const base::Expected<int> opened = FileDescriptor(failure);
  // A command that opens the file before its work has ended on a refused
  // path already; any other line says so once and goes to the console only.
  if (!opened) {
    Note(LevelTag(Level::Error) + " " + opened.error());
    return;
  }
  const int fd = *opened;
  if (fd < 0 && !failure.empty()) {
    Note(LevelTag(Level::Error) + " Failed to open log file: " + failure);
  }
  if (fd >= 0 && passes) WriteAll(fd, text + "\n");
}

base::Expected<int> Logger::FileDescriptor(std::string& failure) const {
  if (file_.valid() || refused_) return file_.get();
  const int fd = ::open(logFile_.c_str(), kAppendFlags | O_CREAT, 0600);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (::lstat(logFile_.c_str(), &st) == 0) {
      if (std::string unfit = Unfit(logFile_, st); !unfit.empty()) {
        return RefuseFile("Failed to open log file: " + unfit);
      }
    }
    failure = base::PathErrorText("open", logFile_, err);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return RefuseFile("Failed to open log file: " + logFile_ + " is not a regular file");
  }
  (void)::fcntl(fd, F_SETFL, O_APPEND);
  file_.reset(fd);
  return fd;
}

base::Error Logger::RefuseFile(const std::string& message) const {
  // The error line goes to the console only: the file is what was refused.
  refused_ = true;
  return base::Error{message};
}

base::Status Logger::OpenFile() const {
  if (logFile_.empty()) return {};
  std::string failure;
  const base::Expected<int> opened = FileDescriptor(failure);
  if (!opened) return opened.failure();
  return {};
}

base::Status Logger::StartFile() const {
  if (logFile_.empty()) return {};
  const std::string folder = std::filesystem::path(logFile_).parent_path().string();
  std::string error;
  if (!folder.empty() && !base::MakeDirs(folder, 0777, error)) {
    return base::Error{"Failed to create directories for log file: " + error};
  }

  // Whatever stands at the path is removed and the file made anew, never
  // through a link: what it would point to stays untouched.
  struct stat st {};
  std::optional<mode_t> keptMode;
  if (::lstat(logFile_.c_str(), &st) == 0) {
    if (std::string unfit = Unfit(logFile_, st); !unfit.empty()) {
      return RefuseFile("Failed to create log file: " + unfit);
    }
    if (S_ISREG(st.st_mode)) keptMode = st.st_mode & 0777;
    int rc = S_ISDIR(st.st_mode) ? ::rmdir(logFile_.c_str()) : ::unlink(logFile_.c_str());
    if (rc != 0) {
      return base::Error{"Failed to delete existing log file: " +
                         base::PathErrorText("remove", logFile_, errno)};
    }
  }

  const int fd = ::open(logFile_.c_str(), kAppendFlags | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    return base::Error{"Failed to create log file: " +
                       base::PathErrorText("open", logFile_, errno)};
  }
  (void)::fcntl(fd, F_SETFL, O_APPEND);
  // Recreated, the file keeps the mode its owner gave it.
  if (keptMode) (void)::fchmod(fd, *keptMode);
  file_.reset(fd);
  Debug("Log file created at " + logFile_);
  return {};
}

}  // namespace marvik::log
