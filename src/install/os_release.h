// The distribution name and version from /etc/os-release.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "log/logger.h"

namespace marvik::install {

struct OsRelease {
  std::vector<std::string> names;  // every NAME= value, in file order
  std::string version;             // the last VERSION= value
  bool has_version = false;        // a VERSION= line was read, even an empty one
  std::string error;               // why reading stopped early; empty when it read to the end
};

// Quotes around values removed; a line longer than 65535 bytes stops the reading.
OsRelease ParseOsRelease(std::istream& in);

// The text of the error line for a release that has no installation script:
// the version text, or what the file lacks when there is none.
std::string UnsupportedVersionText(const OsRelease& release);

// The file read, after an error line for each NAME that is not Ubuntu. A file
// that cannot be opened or read gives the text of the fatal line that the
// install command ends with.
[[nodiscard]] base::Expected<OsRelease> GetLinuxDistro(const log::Logger& logger);

}  // namespace marvik::install
