#include "utils/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "utils/errors.h"
#include "utils/files.h"

namespace utils {
namespace {

void WriteAll(int fd, const std::string& text) {
  // One write call per line so that lines of several processes do not tear.
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
}

int OpenLogFile(const std::string& logFile) {
  return ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace

bool LevelPasses(const std::string& level, const std::string& currentLevel) {
  if (level == "error") return true;
  if (level == "info") return currentLevel == "info" || currentLevel == "debug";
  if (level == "debug") return currentLevel == "debug";
  return false;
}

std::string LevelTag(const std::string& level) {
  if (level == "error") return "[ERROR]:";
  if (level == "info") return "[INFO]:";
  if (level == "debug") return "[DEBUG]:";
  return "";
}

std::string ConsoleTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  (void)std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &local);
  return buffer;
}

void LogMessage(const std::string& level, const std::string& message,
                const std::string& currentLevel, const std::string& logFile) {
  const bool passes = LevelPasses(level, currentLevel);
  const std::string line = LevelTag(level) + " " + message + "\n";
  if (passes) WriteAll(STDERR_FILENO, ConsoleTimestamp() + " " + line);
  if (logFile.empty()) return;

  // Opened even for a filtered message: a missing log file is still created.
  int fd = OpenLogFile(logFile);
  if (fd < 0) {
    WriteAll(STDERR_FILENO, ConsoleTimestamp() + " [ERROR]: Failed to open log file: " +
                                PathErrorText("open", logFile, errno) + "\n");
    return;
  }
  if (passes) WriteAll(fd, line);
  ::close(fd);
}

void CreateLogFile(const std::string& logFile, const std::string& currentLevel) {
  const std::string folder = std::filesystem::path(logFile).parent_path().string();
  std::string error;
  if (!folder.empty() && !MakeDirs(folder, 0777, error)) {
    LogMessage("error", "Failed to create directories for log file: " + error, currentLevel,
               logFile);
    Exit(1);
  }

  struct stat st {};
  if (::lstat(logFile.c_str(), &st) == 0) {
    int rc = S_ISDIR(st.st_mode) ? ::rmdir(logFile.c_str()) : ::unlink(logFile.c_str());
    if (rc != 0) {
      LogMessage("error",
                 "Failed to delete existing log file: " + PathErrorText("remove", logFile, errno),
                 currentLevel, logFile);
      Exit(1);
    }
  }

  int fd = OpenLogFile(logFile);
  if (fd < 0) {
    LogMessage("error", "Failed to create log file: " + PathErrorText("open", logFile, errno),
               currentLevel, logFile);
    Exit(1);
  }
  LogMessage("debug", "Log file created at " + logFile, currentLevel, logFile);
  ::close(fd);
}

}  // namespace utils
