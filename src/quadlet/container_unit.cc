#include "quadlet/container_unit.h"

#include <iterator>
#include <utility>

#include "base/text.h"
#include "base/words.h"
#include "config/names.h"
#include "quadlet/escape.h"
#include "quadlet/paths.h"

namespace marvik::quadlet {
namespace {

// The joined flags of an argument text that become unit lines.
constexpr std::pair<const char*, Key> kNamespaceKeys[] = {{"--userns", Key::UserNS},
                                                          {"--network", Key::Network}};

}  // namespace

std::string extractArgumentValue(const std::string& args, std::string_view flag) {
  const std::string prefix = std::string(flag) + "=";
  for (const auto& word : base::SplitWords(args).words) {
    if (word.compare(0, prefix.size(), prefix) == 0) return word.substr(prefix.size());
  }
  return "";
}

std::string NamespaceLines(const std::string& args) {
  std::string lines;
  for (const auto& [flag, key] : kNamespaceKeys) {
    const std::string value = extractArgumentValue(args, flag);
    if (!value.empty()) lines += UnitLine(key, value).text + "\n";
  }
  return lines;
}

std::string NamespaceProblem(const std::string& args) {
  std::string problem = LineProblem(args);
  if (problem.empty()) problem = base::SplitWords(args).error;
  for (const auto& [flag, key] : kNamespaceKeys) {
    const std::string value = extractArgumentValue(args, flag);
    if (problem.empty() && !value.empty()) problem = UnitLine(key, value).error;
  }
  return problem;
}

base::StringList UncarriedWords(const std::string& args) {
  base::StringList left;
  bool seen[std::size(kNamespaceKeys)] = {};
  for (const auto& word : base::SplitWords(args).words) {
    bool carried = false;
    for (std::size_t k = 0; k < std::size(kNamespaceKeys); ++k) {
      if (word.rfind(std::string(kNamespaceKeys[k].first) + "=", 0) != 0) continue;
      // Only the first word of each flag counts, as in extractArgumentValue.
      carried = !seen[k] && word.back() != '=';
      seen[k] = true;
      break;
    }
    if (!carried) left.push_back(word);
  }
  return left;
}

std::string ContainerUnitText(const config::ContainerDefinition& c, const std::string& pod) {
  std::string unit;
  auto fixed = [&unit](const std::string& text) { unit += text + "\n"; };
  auto line = [&unit](const Line& text) { unit += text.text + "\n"; };
  fixed("[Container]");
  line(UnitLine(Key::ContainerName, c.name));
  line(AssignmentLine("Environment", "CONTAINER_NAME", c.name));
  line(UnitLine(Key::Image, c.image));
  fixed("Timezone=Europe/Berlin");
  if (c.autoUpdate) fixed("AutoUpdate=registry");
  if (!pod.empty()) {
    line(UnitLine(Key::Pod, pod + ".pod"));
  } else {
    for (const auto& port : c.ports) line(UnitLine(Key::PublishPort, port));
  }
  if (!c.serviceArgs.empty()) line(UnitLine(Key::Exec, c.serviceArgs));
  unit += NamespaceLines(c.podmanArgs);
  for (const auto& cap : c.capAdd) line(UnitLine(Key::AddCapability, cap));
  for (const auto& volume : c.volumes) line(UnitLine(Key::Volume, volume));
  for (const auto& [key, value] : c.env) {
    line(AssignmentLine("Environment", base::ToUpper(key), value));
    line(AssignmentLine("Label", base::ToUpper(key), value));
  }
  fixed("Label=RUNNING_IN_SYSTEMD=true");
  for (const auto& secret : c.secrets) line(UnitLine(Key::Secret, secret));
  fixed("");
  fixed("[Install]");
  fixed("WantedBy=default.target");
  return unit;
}

base::Status CheckUnitValues(const config::ContainerDefinition& c, const std::string& pod) {
  if (base::Status valid = config::CheckName(config::NameKind::Container, c.name); !valid) {
    return valid;
  }
  // The first value whose line would not carry it: a line break would split
  // the line (and the generator then drops every unit of the folder), other
  // values would reach Podman changed or make the service fail to load.
  std::string key;
  std::string problem;
  auto note = [&](const std::string& where, const std::string& why) {
    if (!problem.empty() || why.empty()) return;
    key = where;
    problem = why;
  };
  auto check = [&](const std::string& where, Key unitKey, const std::string& value) {
    note(where, UnitLine(unitKey, value).error);
  };
  auto checkAll = [&](const std::string& where, Key unitKey, const base::StringList& values) {
    for (const auto& value : values) check(where, unitKey, value);
  };
  check("name", Key::ContainerName, c.name);
  if (!pod.empty()) check("pod", Key::Pod, pod + ".pod");
  check("image", Key::Image, c.image);
  if (!c.serviceArgs.empty()) check("serviceArgs", Key::Exec, c.serviceArgs);
  note("podmanArgs", NamespaceProblem(c.podmanArgs));
  for (const auto& [name, value] : c.env) {
    note("env", AssignmentLine("Environment", base::ToUpper(name), "").error);
    note("env." + name, AssignmentLine("Environment", base::ToUpper(name), value).error);
  }
  checkAll("secrets", Key::Secret, c.secrets);
  checkAll("volumes", Key::Volume, c.volumes);
  checkAll("cap_add", Key::AddCapability, c.capAdd);
  for (const auto& port : c.ports) {
    // With a pod the ports reach no line.
    if (pod.empty()) check("ports", Key::PublishPort, port);
    note("ports", LineProblem(port));
  }
  if (problem.empty()) return {};
  return base::Error{"Container " + c.name + ": the value of " + key + " " + problem};
}

}  // namespace marvik::quadlet
