// The distribution name and version text from /etc/os-release.
#pragma once

#include <istream>
#include <string>

namespace utils {

struct DistroInfo {
  std::string name;
  std::string version;
};

// Ends the process with a fatal line when the file cannot be opened or read.
DistroInfo GetLinuxDistroInfo(const std::string& currentLevel, const std::string& logFile);

// The parsing itself; false and error text when a line is too long or the
// read fails.
bool ParseOsRelease(std::istream& in, DistroInfo& info, std::string& error,
                    const std::string& currentLevel, const std::string& logFile);

// A line of the process's standard logger: date, time and text, no level, not
// in the log file; then the end of the process with status 1.
[[noreturn]] void Fatal(const std::string& text);

}  // namespace utils
