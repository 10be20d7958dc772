#include "install/os_release.h"

#include <cerrno>
#include <fstream>

#include "base/errors.h"

namespace marvik::install {
namespace {

constexpr size_t kMaxLineBytes = 65535;
constexpr const char* kOsRelease = "/etc/os-release";

std::string StripQuotes(const std::string& value) {
  size_t begin = value.find_first_not_of('"');
  if (begin == std::string::npos) return "";
  return value.substr(begin, value.find_last_not_of('"') - begin + 1);
}

}  // namespace

OsRelease ParseOsRelease(std::istream& in) {
  OsRelease release;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLineBytes) {
      release.error = "line longer than 65535 bytes";
      return release;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("NAME=", 0) == 0) {
      release.names.push_back(StripQuotes(line.substr(5)));
    } else if (line.rfind("VERSION=", 0) == 0) {
      release.version = StripQuotes(line.substr(8));
      release.has_version = true;
    }
  }
  if (in.bad()) release.error = base::PathErrorText("read", kOsRelease, errno);
  return release;
}

std::string UnsupportedVersionText(const OsRelease& release) {
  const std::string head = "Unsupported version: ";
  if (!release.version.empty()) return head + release.version;
  if (release.has_version) return head + "the VERSION= line of /etc/os-release is empty";
  // A file with only ID= and VERSION_ID= lacks both; name both, so one edit fixes it.
  if (release.names.empty()) return head + "/etc/os-release has no NAME= and no VERSION= line";
  return head + "/etc/os-release has no VERSION= line";
}

base::Expected<OsRelease> GetLinuxDistro(const log::Logger& logger) {
  std::ifstream in(kOsRelease);
  if (!in) {
    return base::Error{"Failed to open /etc/os-release: " +
                       base::PathErrorText("open", kOsRelease, errno)};
  }
  const OsRelease release = ParseOsRelease(in);
  for (const auto& name : release.names) {
    if (name != "Ubuntu") logger.Error("This software currently supports Ubuntu only.");
  }
  if (!release.error.empty()) {
    return base::Error{"Failed to read /etc/os-release: " + release.error};
  }
  return release;
}

}  // namespace marvik::install
