// The podman run arguments of direct mode from arbitrary values.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "podman/containers.h"

using namespace marvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto p = fuzz::Pieces(data, size, 12);
  const config::ContainerDefinition c = fuzz::Container(p);
  (void)podman::RunArguments(c, p[11]);
  return 0;
}
