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
  std::string error;               // why reading stopped early; empty when it read to the end
};

// Quotes around values removed; a line longer than 65535 bytes stops the reading.
OsRelease ParseOsRelease(std::istream& in);

// The version text, after an error line for each NAME that is not Ubuntu. A
// file that cannot be opened or read gives the text of the fatal line that
// the install command ends with.
[[nodiscard]] base::Expected<std::string> GetLinuxDistroVersion(const log::Logger& logger);

}  // namespace marvik::install
