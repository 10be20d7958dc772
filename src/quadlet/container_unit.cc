#include "quadlet/container_unit.h"

#include <optional>
#include <utility>

#include "base/text.h"
#include "config/names.h"

namespace marvik::quadlet {

bool AutoUpdateRequested(const std::string& autoUpdate) {
  return autoUpdate == "true" || autoUpdate == "True";
}

std::string extractArgumentValue(const std::string& args, std::string_view flag) {
  const std::string prefix = std::string(flag) + "=";
  for (const auto& word : base::SplitFields(args)) {
    if (word.compare(0, prefix.size(), prefix) == 0) return word.substr(prefix.size());
  }
  return "";
}

std::string NamespaceLines(const std::string& args) {
  std::string lines;
  for (const auto& [flag, key] : {std::pair{"--userns", "UserNS="}, {"--network", "Network="}}) {
    const std::string value = extractArgumentValue(args, flag);
    if (!value.empty()) lines += key + value + "\n";
  }
  return lines;
}

base::StringList UncarriedWords(const std::string& args) {
  base::StringList left;
  bool userns = false;
  bool network = false;
  for (const auto& word : base::SplitFields(args)) {
    // Only the first word of each flag counts, as in extractArgumentValue.
    bool* seen = word.rfind("--userns=", 0) == 0    ? &userns
                 : word.rfind("--network=", 0) == 0 ? &network
                                                    : nullptr;
    const bool carried = seen != nullptr && !*seen && word.back() != '=';
    if (seen != nullptr) *seen = true;
    if (!carried) left.push_back(word);
  }
  return left;
}

std::string ContainerUnitText(const config::ContainerDefinition& c, const std::string& pod) {
  std::string unit;
  auto line = [&unit](const std::string& text) { unit += text + "\n"; };
  line("[Container]");
  line("ContainerName=" + c.name);
  line("Environment=CONTAINER_NAME='" + c.name + "'");
  line("Image=" + c.image);
  line("Timezone=Europe/Berlin");
  if (AutoUpdateRequested(c.autoUpdate)) line("AutoUpdate=registry");
  if (!pod.empty()) {
    line("Pod=" + pod + ".pod");
  } else {
    for (const auto& port : c.ports) line("PublishPort=" + port);
  }
  if (!c.serviceArgs.empty()) line("Exec=" + c.serviceArgs);
  unit += NamespaceLines(c.podmanArgs);
  for (const auto& cap : c.capAdd) line("AddCapability=" + cap);
  for (const auto& volume : c.volumes) line("Volume=" + volume);
  for (const auto& [key, value] : c.env) {
    line("Environment=" + base::ToUpper(key) + "='" + value + "'");
    line("Label=" + base::ToUpper(key) + "='" + value + "'");
  }
  line("Label=RUNNING_IN_SYSTEMD=true");
  for (const auto& secret : c.secrets) line("Secret=" + secret);
  line("");
  line("[Install]");
  line("WantedBy=default.target");
  return unit;
}

base::Status CheckUnitValues(const config::ContainerDefinition& c, const std::string& pod) {
  if (base::Status valid = config::CheckName(config::NameKind::Container, c.name); !valid) {
    return valid;
  }
  // A line break inside a value would split its unit line, and the generator
  // then drops every unit of the folder.
  std::optional<std::string> broken;
  auto check = [&](const std::string& key, const std::string& value) {
    if (!broken && base::HasLineBreak(value)) broken = key;
  };
  auto checkAll = [&](const std::string& key, const base::StringList& values) {
    for (const auto& value : values) check(key, value);
  };
  check("name", c.name);
  check("pod", pod);
  check("image", c.image);
  check("serviceArgs", c.serviceArgs);
  check("podmanArgs", c.podmanArgs);
  for (const auto& [key, value] : c.env) {
    check("env", key);
    check("env." + key, value);
  }
  checkAll("secrets", c.secrets);
  checkAll("volumes", c.volumes);
  checkAll("cap_add", c.capAdd);
  checkAll("ports", c.ports);
  if (!broken) return {};
  return base::Error{"Container " + c.name + ": the value of " + *broken +
                     " contains a line break, which a unit file line cannot hold"};
}

}  // namespace marvik::quadlet
