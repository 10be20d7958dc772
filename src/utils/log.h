// Leveled log lines on standard error and, optionally, in a log file.
#pragma once

#include <string>

namespace utils {

// level is "error", "info" or "debug"; currentLevel filters; logFile "" means none.
void LogMessage(const std::string& level, const std::string& message,
                const std::string& currentLevel, const std::string& logFile);

// Starts a fresh log file, or ends the process with status 1.
void CreateLogFile(const std::string& logFile, const std::string& currentLevel);

// Pure helpers, exposed for tests.
bool LevelPasses(const std::string& level, const std::string& currentLevel);
std::string LevelTag(const std::string& level);
std::string ConsoleTimestamp();

}  // namespace utils
