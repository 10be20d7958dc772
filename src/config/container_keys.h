// The keys of a container's settings, each written once: its name in the
// document, the kind of value it takes and the field of ContainerDefinition
// that holds it. Reading, the document's checks, the checks of values and
// the fuzz input all walk this table, so a key added here reaches them all.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/text.h"
#include "config/definitions.h"
#include "config/yaml.h"

namespace marvik::config {

// The rules of the two switches, each as it has always read its text.
// replace: on for exactly "true".
bool ReplaceRequested(std::string_view text);
// autoUpdate: on for "true" or "True".
bool AutoUpdateRequested(std::string_view text);

// A text that the document writes and the definition holds as on or off.
struct Switch {
  bool ContainerDefinition::*field;
  bool (*rule)(std::string_view text);
};

using TextField = std::string ContainerDefinition::*;
using ListField = base::StringList ContainerDefinition::*;
using MappingField = base::StringMap ContainerDefinition::*;
using Field = std::variant<TextField, Switch, ListField, MappingField>;

struct ContainerKey {
  std::string_view name;  // as the document writes it
  Kind kind;              // Text (a switch too), List or Mapping
  Field field;
  // Its debug line (DescribeContainer): the label, and the line's place after
  // "Service: <name>", from 1; 0 when the key has none.
  std::string_view label;
  int line;
};

// The order is the order of the checks: of two faulty values, the earlier
// key's is the one reported. The fuzz input takes its pieces in it too.
inline constexpr std::array<ContainerKey, 11> kContainerKeys = {{
    {"image", Kind::Text, &ContainerDefinition::image, "image", 8},
    {"serviceArgs", Kind::Text, &ContainerDefinition::serviceArgs, "serviceArgs", 3},
    {"podmanArgs", Kind::Text, &ContainerDefinition::podmanArgs, "podmanArgs", 2},
    {"replace", Kind::Text, Switch{&ContainerDefinition::replace, ReplaceRequested}, "", 0},
    {"autoUpdate", Kind::Text, Switch{&ContainerDefinition::autoUpdate, AutoUpdateRequested}, "",
     0},
    {"env", Kind::Mapping, &ContainerDefinition::env, "env", 1},
    {"secrets", Kind::List, &ContainerDefinition::secrets, "secrets", 4},
    {"volumes", Kind::List, &ContainerDefinition::volumes, "volumes", 5},
    {"cap_add", Kind::List, &ContainerDefinition::capAdd, "cap_adds", 6},
    {"ports", Kind::List, &ContainerDefinition::ports, "container_ports", 7},
    {"health", Kind::Mapping, &ContainerDefinition::health, "", 0},
}};

constexpr bool KindsMatchFields() {
  for (const ContainerKey& key : kContainerKeys) {
    const bool text =
        std::holds_alternative<TextField>(key.field) || std::holds_alternative<Switch>(key.field);
    if ((key.kind == Kind::Text) != text ||
        (key.kind == Kind::List) != std::holds_alternative<ListField>(key.field) ||
        (key.kind == Kind::Mapping) != std::holds_alternative<MappingField>(key.field)) {
      return false;
    }
  }
  return true;
}
static_assert(KindsMatchFields(), "a key's kind must be the kind its field holds");

// The key of that document name, or nullptr.
const ContainerKey* FindContainerKey(std::string_view name);

// A value read for a key, of the key's kind: a text, a list or a mapping.
using KeyValue = std::variant<std::string, base::StringList, base::StringMap>;

// Puts value into the key's field of c; a switch is set by its rule from the
// text. value must be of the key's kind.
void SetKey(ContainerDefinition& c, const ContainerKey& key, KeyValue value);

// Where the first text of c for which test holds stands, key by key in the
// table's order: "<key>" for a text, an item of a list or a name of a
// mapping, "<key>.<name>" for a mapping's value. A switch holds no text, nor
// does the container's name. nullopt when no text passes the test.
std::optional<std::string> FirstText(const ContainerDefinition& c,
                                     bool (*test)(std::string_view text));

}  // namespace marvik::config
