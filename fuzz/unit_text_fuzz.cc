// Unit texts of a container and a pod from arbitrary values.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "quadlet/container_unit.h"
#include "quadlet/pod_unit.h"

using namespace marvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto p = fuzz::Pieces(data, size, 13);
  config::ContainerDefinition c;
  c.name = p[0];
  c.image = p[1];
  c.serviceArgs = p[2];
  c.podmanArgs = p[3];
  c.replace = p[4];
  c.autoUpdate = p[5];
  for (const auto& line : fuzz::Lines(p[6])) {
    const size_t eq = line.find('=');
    c.env.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
  }
  c.secrets = fuzz::Lines(p[7]);
  c.volumes = fuzz::Lines(p[8]);
  c.capAdd = fuzz::Lines(p[9]);
  c.ports = fuzz::Lines(p[10]);
  const std::string& pod = p[11];
  (void)quadlet::CheckUnitValues(c, pod);
  (void)quadlet::ContainerUnitText(c, pod);
  (void)quadlet::UncarriedWords(c.podmanArgs);
  (void)quadlet::PodUnitText({pod, p[12], c.ports});
  return 0;
}
