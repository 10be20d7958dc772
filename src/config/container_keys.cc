/*
 * Works on a ContainerDefinition through the key table's pointers to members: a name finds its
 * key, SetKey writes a value that was read, and FirstText tests the stored texts in table order.
 * The alternative held by a key's field picks the branch, so a new key of an existing kind needs
 * no change here.
 */
#include "config/container_keys.h"

#include <algorithm>
#include <utility>

namespace marvik::config {

bool ReplaceRequested(std::string_view text) { return text == "true"; }

bool AutoUpdateRequested(std::string_view text) { return text == "true" || text == "True"; }

const ContainerKey* FindContainerKey(std::string_view name) {
  auto key = std::find_if(kContainerKeys.begin(), kContainerKeys.end(),
                          [name](const ContainerKey& known) { return known.name == name; });
  return key != kContainerKeys.end() ? &*key : nullptr;
}

void SetKey(ContainerDefinition& c, const ContainerKey& key, KeyValue value) {
  if (const auto* text = std::get_if<TextField>(&key.field)) {
    c.** text = std::get<std::string>(std::move(value));
  } else if (const auto* on = std::get_if<Switch>(&key.field)) {
    // Only the rule's result is kept, not the text: "True" turns autoUpdate on but leaves replace
    // off.
    c.*on->field = on->rule(std::get<std::string>(value));
  } else if (const auto* list = std::get_if<ListField>(&key.field)) {
    c.** list = std::get<base::StringList>(std::move(value));
  } else {
    c.*std::get<MappingField>(key.field) = std::get<base::StringMap>(std::move(value));
  }
}

std::optional<std::string> FirstText(const ContainerDefinition& c,
                                     bool (*test)(std::string_view text)) {
  for (const ContainerKey& key : kContainerKeys) {
    const std::string name(key.name);
    if (const auto* text = std::get_if<TextField>(&key.field)) {
      if (test(c.**text)) return name;
    } else if (const auto* list = std::get_if<ListField>(&key.field)) {
      for (const auto& item : c.**list) {
        if (test(item)) return name;
      }
    } else if (const auto* mapping = std::get_if<MappingField>(&key.field)) {
      for (const auto& [entry, value] : c.**mapping) {
        if (test(entry)) return name;
        // With env holding A: x, a hit on A returns "env" and a hit on x returns "env.A".
        if (test(value)) return name + "." + entry;
      }
    }
  }
  return std::nullopt;
}

}  // namespace marvik::config
