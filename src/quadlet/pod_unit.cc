#include "quadlet/pod_unit.h"

#include "base/text.h"
#include "quadlet/container_unit.h"

namespace marvik::quadlet {

base::Expected<std::string> PodUnitText(const config::PodDefinition& pod) {
  if (base::HasLineBreak(pod.name)) return base::Error{"the pod name contains a line break"};
  for (const auto& port : pod.ports) {
    if (base::HasLineBreak(port)) return base::Error{"a port of the pod contains a line break"};
  }
  std::string unit = "[Pod]\nPodName=" + pod.name + "\n";
  for (const auto& port : pod.ports) unit += "PublishPort=" + port + "\n";
  unit += NamespaceLines(pod.args);
  unit += "\n[Install]\nWantedBy=default.target\n";
  return unit;
}

}  // namespace marvik::quadlet
