// The logger: leveled lines on standard error and, optionally, in a log file.
#pragma once

#include <string>

#include "base/errors.h"
#include "base/files.h"

namespace marvik::log {

// Ordered by how much is shown: a level shows its own lines and all below it.
enum class Level { Error, Info, Debug };

// "debug" and "info" as written; any other text shows errors only.
Level ParseLevel(const std::string& text);

// "2024/01/31 12:00:00": local date and time, the prefix of every console line.
std::string Timestamp();

class Logger {
 public:
  // logFile "" means no log file.
  Logger(Level level, std::string logFile);

  void Debug(const std::string& message) const;
  void Info(const std::string& message) const;
  void Error(const std::string& message) const;
  // The error's line, then each of its details, all at error level.
  void Error(const base::Error& error) const;

  // A bare line: the date, the time and text, without a level tag and not in
  // the log file. The install command reports its own failures this way.
  void Note(const std::string& text) const;

  // Starts a fresh log file when one is configured; the error is the line
  // the command ends with. The file is opened once and every later line goes
  // to that same file, whatever happens to its path meanwhile.
  [[nodiscard]] base::Status StartFile() const;

  // Opens an existing or new log file to append to, before any work is done;
  // fails only when a link or something other than a regular file stands at
  // the path. Another failure is reported with the next line, as ever.
  [[nodiscard]] base::Status OpenFile() const;

  const std::string& logFile() const { return logFile_; }

 private:
  void Write(Level level, const std::string& message) const;
  // The log file's descriptor, opened on first use; -1 when it cannot be,
  // with the reason in failure unless it was refused before. A link or
  // something other than a regular file at the path is refused: the error.
  base::Expected<int> FileDescriptor(std::string& failure) const;
  // Marks the path as refused, so that no later line tries it again.
  base::Error RefuseFile(const std::string& message) const;

  Level level_;
  std::string logFile_;
  // Opened at most once; a refused path is never tried again.
  mutable base::Fd file_;
  mutable bool refused_ = false;
};

}  // namespace marvik::log
