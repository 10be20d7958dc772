#include "log/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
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

int OpenLogFile(const std::string& logFile) {
  return ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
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

Logger::Logger(Level level, std::string logFile) : level_(level), logFile_(std::move(logFile)) {}

void Logger::Debug(const std::string& message) const { Write(Level::Debug, message); }
void Logger::Info(const std::string& message) const { Write(Level::Info, message); }
void Logger::Error(const std::string& message) const { Write(Level::Error, message); }

void Logger::Fail(const std::string& message) const {
  Error(message);
  throw base::ExitRequest{1};
}

void Logger::Fatal(const std::string& text) const {
  WriteAll(STDERR_FILENO, Timestamp() + " " + text + "\n");
  throw base::ExitRequest{1};
}

void Logger::Write(Level level, const std::string& message) const {
  const bool passes = level <= level_;
  const std::string line = LevelTag(level) + " " + message + "\n";
  if (passes) WriteAll(STDERR_FILENO, Timestamp() + " " + line);
  if (logFile_.empty()) return;

  // Opened even for a filtered message: a missing log file is still created.
  base::Fd fd(OpenLogFile(logFile_));
  if (!fd.valid()) {
    const std::string reason = base::PathErrorText("open", logFile_, errno);
    WriteAll(STDERR_FILENO, Timestamp() + " " + LevelTag(Level::Error) +
                                " Failed to open log file: " + reason + "\n");
    return;
  }
  if (passes) WriteAll(fd.get(), line);
}

void Logger::StartFile() const {
  if (logFile_.empty()) return;
  const std::string folder = std::filesystem::path(logFile_).parent_path().string();
  std::string error;
  if (!folder.empty() && !base::MakeDirs(folder, 0777, error)) {
    Fail("Failed to create directories for log file: " + error);
  }

  struct stat st {};
  if (::lstat(logFile_.c_str(), &st) == 0) {
    int rc = S_ISDIR(st.st_mode) ? ::rmdir(logFile_.c_str()) : ::unlink(logFile_.c_str());
    if (rc != 0) {
      Fail("Failed to delete existing log file: " + base::PathErrorText("remove", logFile_, errno));
    }
  }

  base::Fd fd(OpenLogFile(logFile_));
  if (!fd.valid()) {
    Fail("Failed to create log file: " + base::PathErrorText("open", logFile_, errno));
  }
  Debug("Log file created at " + logFile_);
}

}  // namespace marvik::log
