// /etc/os-release of any content.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "install/os_release.h"

// Parses the raw bytes from a string stream; the result is dropped, so only crashes count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  (void)marvik::install::ParseOsRelease(in);
  return 0;
}
