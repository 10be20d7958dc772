#include "config/definitions.h"

#include "config/checks.h"

namespace marvik::config {
namespace {

const Value kNull{};

const Value& At(const Value* node, std::string_view key) {
  const Value* value = node != nullptr ? node->Find(key) : nullptr;
  return value != nullptr ? *value : kNull;
}

// Checked before: a text or null.
std::string Text(const Value& node) { return node.kind == Kind::Text ? node.text : ""; }

base::StringList List(const Value& node) {
  base::StringList list;
  for (const Value& item : node.items) list.push_back(Text(item));
  return list;
}

base::StringMap Mapping(const Value& node) {
  base::StringMap map;
  for (const Entry& entry : node.entries) map.emplace_back(Text(entry.key), Text(entry.value));
  return map;
}

ContainerDefinition ReadSettings(const std::string& name, const Value& settings) {
  ContainerDefinition c;
  c.name = name;
  c.serviceArgs = Text(At(&settings, "serviceArgs"));
  c.podmanArgs = Text(At(&settings, "podmanArgs"));
  c.env = Mapping(At(&settings, "env"));
  c.secrets = List(At(&settings, "secrets"));
  c.volumes = List(At(&settings, "volumes"));
  c.capAdd = List(At(&settings, "cap_add"));
  c.ports = List(At(&settings, "ports"));
  c.replace = Text(At(&settings, "replace"));
  c.image = Text(At(&settings, "image"));
  c.autoUpdate = Text(At(&settings, "autoUpdate"));
  return c;
}

base::Error NoContainers() {
  return {"Config file has no 'containers' mapping of container names to settings"};
}

}  // namespace

base::Expected<base::StringList> ReadInitCommands(const Document& document) {
  if (base::Status checked = FirstRefusal(CheckInit(document)); !checked)
    return base::Error{checked.error()};
  return List(At(&At(&document.Root(), "init"), "commands"));
}

base::Expected<base::StringMap> ReadInitVars(const Document& document) {
  if (base::Status checked = FirstRefusal(CheckInit(document)); !checked)
    return base::Error{checked.error()};
  return Mapping(At(&At(&document.Root(), "init"), "vars"));
}

base::Expected<PodDefinition> ReadPodDefinition(const Document& document) {
  if (base::Status checked = FirstRefusal(CheckPod(document)); !checked)
    return base::Error{checked.error()};
  const Value& pod = At(&document.Root(), "pod");
  PodDefinition definition;
  definition.name = Text(At(&pod, "name"));
  definition.args = Text(At(&pod, "args"));
  if (!definition.name.empty()) definition.ports = List(At(&pod, "ports"));
  return definition;
}

base::Expected<base::StringList> ListContainerNames(const Document& document) {
  const Value* containers = document.Containers();
  if (containers == nullptr || containers->kind != Kind::Mapping) return NoContainers();
  base::StringList names;
  for (const Entry& entry : containers->entries) {
    if (entry.key.kind != Kind::Text) {
      if (base::Status checked = FirstRefusal(CheckContainer(entry)); !checked) {
        return base::Error{checked.error()};
      }
    }
    names.push_back(entry.key.text);
  }
  return names;
}

base::Expected<ContainerDefinition> ReadContainerDefinition(const Document& document,
                                                            const std::string& name) {
  const Value* containers = document.Containers();
  if (containers == nullptr || containers->kind != Kind::Mapping) return NoContainers();
  auto it = document.containerIndex->find(name);
  if (it == document.containerIndex->end()) return ReadSettings(name, kNull);
  const Entry& entry = containers->entries[it->second];
  if (base::Status checked = FirstRefusal(CheckContainer(entry)); !checked)
    return base::Error{checked.error()};
  return ReadSettings(name, entry.value);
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
