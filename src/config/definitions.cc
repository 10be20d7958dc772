#include "config/definitions.h"

#include <optional>

#include "config/yaml.h"

namespace marvik::config {
namespace {

// Reads the keys below prefix one after another; after the first failure the
// rest are skipped, so the first bad value in reading order is the one reported.
struct FieldReader {
  const Document& document;
  std::string prefix;
  std::optional<base::Error> error = std::nullopt;

  template <typename T, typename Read>
  void operator()(const char* key, T& field, Read read) {
    if (error) return;
    auto value = read(document, prefix + key);
    if (value) {
      field = *value;
    } else {
      error = base::Error{value.error()};
    }
  }
};

}  // namespace

base::Expected<base::StringList> ReadInitCommands(const Document& document) {
  return ReadList(document, "init.commands");
}

base::Expected<base::StringMap> ReadInitVars(const Document& document) {
  return ReadMapping(document, "init.vars");
}

base::Expected<PodDefinition> ReadPodDefinition(const Document& document) {
  PodDefinition pod;
  FieldReader read{document, "pod.", std::nullopt};
  read("name", pod.name, ReadText);
  read("args", pod.args, ReadText);
  if (!read.error && !pod.name.empty()) read("ports", pod.ports, ReadList);
  if (read.error) return *read.error;
  return pod;
}

base::Expected<base::StringList> ListContainerNames(const Document& document) {
  YAML::Node containers = FindKeyPath(document.root, "containers");
  if (!containers.IsMap()) {
    return base::Error{"Config file has no 'containers' mapping of container names to settings"};
  }
  base::StringList names;
  for (const auto& entry : containers) names.push_back(ScalarText(entry.first));
  return names;
}

base::Expected<ContainerDefinition> ReadContainerDefinition(const Document& document,
                                                            const std::string& name) {
  ContainerDefinition c;
  c.name = name;
  FieldReader read{document, "containers." + name + ".", std::nullopt};
  read("serviceArgs", c.serviceArgs, ReadText);
  read("podmanArgs", c.podmanArgs, ReadText);
  read("env", c.env, ReadMapping);
  read("secrets", c.secrets, ReadList);
  read("volumes", c.volumes, ReadList);
  read("cap_add", c.capAdd, ReadList);
  read("ports", c.ports, ReadList);
  read("replace", c.replace, ReadText);
  read("image", c.image, ReadText);
  read("autoUpdate", c.autoUpdate, ReadText);
  if (read.error) return *read.error;
  return c;
}

base::StringList DescribeContainer(const ContainerDefinition& c) {
  return {
      "Service: " + c.name,
      "env: " + base::RenderMap(c.env),
      "podmanArgs: " + c.podmanArgs,
      "serviceArgs: " + c.serviceArgs,
      "secrets: " + base::RenderList(c.secrets),
      "volumes: " + base::RenderList(c.volumes),
      "cap_adds: " + base::RenderList(c.capAdd),
      "container_ports: " + base::RenderList(c.ports),
      "image: " + c.image,
  };
}

}  // namespace marvik::config
