// Podman's publish notation: the host port of any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "podman/ports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)marvik::podman::HostPort(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
