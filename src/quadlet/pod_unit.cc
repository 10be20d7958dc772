/*
 * Renders a pod definition as unit text, keeping the first problem met along the way and returning
 * it in place of the text.
 */
#include "quadlet/pod_unit.h"

#include "quadlet/container_unit.h"
#include "quadlet/escape.h"

namespace marvik::quadlet {

base::Expected<std::string> PodUnitText(const config::PodDefinition& pod) {
  std::string unit = "[Pod]\n";
  std::string problem;
  auto line = [&](const std::string& key, const Line& text) {
    // Later problems don't overwrite the first, and the text built so far is then dropped.
    if (problem.empty() && !text.ok()) problem = "the value of " + key + " " + text.error;
    unit += text.text + "\n";
  };
  line("name", UnitLine(Key::PodName, pod.name));
  for (const auto& port : pod.ports) line("ports", UnitLine(Key::PublishPort, port));
  // Args are checked before NamespaceLines writes them.
  if (std::string args = NamespaceProblem(pod.args); problem.empty() && !args.empty()) {
    problem = "the value of args " + args;
  }
  if (!problem.empty()) return base::Error{problem};
  unit += NamespaceLines(pod.args);
  unit += "\n[Install]\nWantedBy=default.target\n";
  return unit;
}

}  // namespace marvik::quadlet
