// Unit texts of a container and a pod from arbitrary values.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "quadlet/container_unit.h"
#include "quadlet/pod_unit.h"

using namespace marvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto p = fuzz::Pieces(data, size, 13);
  const config::ContainerDefinition c = fuzz::Container(p);
  const std::string& pod = p[11];
  (void)quadlet::ContainerUnitText(c, pod);
  (void)quadlet::UncarriedWords(c.podmanArgs);
  (void)quadlet::PodUnitText({pod, p[12], c.ports});
  return 0;
}
