#include "utils/os_release.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "utils/errors.h"
#include "utils/log.h"

namespace utils {
namespace {

constexpr size_t kMaxLineBytes = 65535;
constexpr const char* kOsRelease = "/etc/os-release";

std::string StripQuotes(const std::string& value) {
  size_t begin = value.find_first_not_of('"');
  if (begin == std::string::npos) return "";
  return value.substr(begin, value.find_last_not_of('"') - begin + 1);
}

}  // namespace

void Fatal(const std::string& text) {
  const std::string line = ConsoleTimestamp() + " " + text + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  Exit(1);
}

bool ParseOsRelease(std::istream& in, DistroInfo& info, std::string& error,
                    const std::string& currentLevel, const std::string& logFile) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLineBytes) {
      error = "line longer than 65535 bytes";
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("NAME=", 0) == 0) {
      info.name = StripQuotes(line.substr(5));
      if (info.name != "Ubuntu") {
        LogMessage("error", "This software currently supports Ubuntu only.", currentLevel, logFile);
      }
    } else if (line.rfind("VERSION=", 0) == 0) {
      info.version = StripQuotes(line.substr(8));
    }
  }
  if (in.bad()) {
    error = std::string("read ") + kOsRelease + ": " + ErrnoText(errno);
    return false;
  }
  return true;
}

DistroInfo GetLinuxDistroInfo(const std::string& currentLevel, const std::string& logFile) {
  std::ifstream in(kOsRelease);
  if (!in) Fatal("Failed to open /etc/os-release: " + PathErrorText("open", kOsRelease, errno));
  DistroInfo info;
  std::string error;
  if (!ParseOsRelease(in, info, error, currentLevel, logFile)) {
    Fatal("Failed to read /etc/os-release: " + error);
  }
  return info;
}

}  // namespace utils
