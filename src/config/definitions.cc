/*
 * Turns a parsed document into the definitions of init, pod and containers, and renders a
 * container as debug lines. The readers of init, the pod and a container's settings first run the
 * matching check and return its first refusal as an error; only then do they convert nodes, so the
 * converters can assume the right kinds. Container settings are read by walking kContainerKeys,
 * either wholly into the definition or with the larger texts left as views in ContainerTexts.
 */
#include "config/definitions.h"

#include <variant>

#include "config/checks.h"
#include "config/container_keys.h"

namespace marvik::config {
namespace {

// Stands for a missing key. It has static storage because At returns references to it.
const Value kNull{};

// Never fails, so lookups chain: without "init", the inner call gives kNull and the outer one
// searches that.
const Value& At(const Value* node, std::string_view key) {
  const Value* value = node != nullptr ? node->Find(key) : nullptr;
  return value != nullptr ? *value : kNull;
}

// Checked before: a text or null.
std::string Text(const Value& node) {
  return node.kind == Kind::Text ? std::string(node.text) : std::string();
}

base::StringList List(const Value& node) {
  base::StringList list;
  list.reserve(node.Items().size());
  for (const Value& item : node.Items()) list.push_back(Text(item));
  return list;
}

// Appends in document order and merges nothing, so a repeated key would stay as two entries.
base::StringMap Mapping(const Value& node) {
  base::StringMap map;
  map.reserve(node.Entries().size());
  for (const Entry& entry : node.Entries()) map.emplace_back(Text(entry.key), Text(entry.value));
  return map;
}

// The alternative returned must be the one SetKey takes for the key's field; the static_assert on
// KindsMatchFields ties kind and field together.
KeyValue Read(Kind kind, const Value& node) {
  if (kind == Kind::List) return List(node);
  if (kind == Kind::Mapping) return Mapping(node);
  return Text(node);
}

// Copies nothing: the result is valid only as long as the characters behind node.text.
std::string_view View(const Value& node) {
  return node.kind == Kind::Text ? node.text : std::string_view();
}

// texts, when given, takes the values of ContainerTexts as views instead of
// the definition.
ContainerDefinition ReadSettings(const std::string& name, const Value& settings,
                                 ContainerTexts* texts = nullptr) {
  ContainerDefinition c;
  c.name = name;
  for (const ContainerKey& key : kContainerKeys) {
    const Value& value = At(&settings, key.name);
    if (texts != nullptr) {
      if (key.name == "env") {
        texts->env.reserve(value.Entries().size());
        for (const Entry& entry : value.Entries())
          texts->env.emplace_back(View(entry.key), View(entry.value));
        continue;
      }
      // Only these three keys go out as views; the others get nullptr and fall through to SetKey.
      // With texts given, the definition's own image, serviceArgs, podmanArgs and env therefore
      // keep their defaults.
      std::string_view* view = key.name == "image"         ? &texts->image
                               : key.name == "serviceArgs" ? &texts->serviceArgs
                               : key.name == "podmanArgs"  ? &texts->podmanArgs
                                                           : nullptr;
      if (view != nullptr) {
        *view = View(value);
        continue;
      }
    }
    // A switch without a value arrives as "", which both rules read as off.
    SetKey(c, key, Read(key.kind, value));
  }
  return c;
}

// The value of a key with a debug line as that line shows it.
std::string Shown(const ContainerDefinition& c, const ContainerKey& key) {
  if (const auto* text = std::get_if<TextField>(&key.field)) return c.**text;
  if (const auto* list = std::get_if<ListField>(&key.field)) return base::RenderList(c.**list);
  // A switch would make this std::get throw; DescribedLinesAreDense rules out a switch with a
  // line.
  return base::RenderMap(c.*std::get<MappingField>(key.field));
}

// The described keys fill the lines after "Service:" without a gap, each
// its own line, and a switch has none.
constexpr bool DescribedLinesAreDense() {
  int described = 0;
  for (const ContainerKey& key : kContainerKeys) {
    if (key.line == 0) continue;
    if (std::holds_alternative<Switch>(key.field)) return false;
    ++described;
    for (const ContainerKey& other : kContainerKeys) {
      if (&other != &key && other.line == key.line) return false;
    }
  }
  for (const ContainerKey& key : kContainerKeys) {
    if (key.line < 0 || key.line > described) return false;
  }
  return true;
}
static_assert(DescribedLinesAreDense());

base::Error NoContainers() {
  return {"Config file has no 'containers' mapping of container names to settings"};
}

}  // namespace

base::Expected<base::StringList> ReadInitCommands(const Document& document) {
  // The check covers all of init, so a refused finding about vars also stops the reading of
  // commands.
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
  // Ports are read only for a named pod; without a name they stay empty even if the document lists
  // some.
  if (!definition.name.empty()) definition.ports = List(At(&pod, "ports"));
  return definition;
}

base::Expected<base::StringList> ListContainerNames(const Document& document) {
  const Value* containers = document.Containers();
  if (containers == nullptr || containers->kind != Kind::Mapping) return NoContainers();
  base::StringList names;
  for (const Entry& entry : containers->Entries()) {
    // Only a key that is not a text is checked here, so faulty settings under a proper name do not
    // stop the listing.
    if (entry.key.kind != Kind::Text) {
      if (base::Status checked = FirstRefusal(CheckContainer(entry)); !checked) {
        return base::Error{checked.error()};
      }
    }
    names.emplace_back(entry.key.text);
  }
  return names;
}

namespace {

base::Expected<ContainerDefinition> ReadDefinition(const Document& document,
                                                   const std::string& name, ContainerTexts* texts) {
  const Value* containers = document.Containers();
  if (containers == nullptr || containers->kind != Kind::Mapping) return NoContainers();
  auto it = document.containerIndex->find(name);
  // An unknown name is no error: it yields a definition with that name and no settings.
  if (it == document.containerIndex->end()) return ReadSettings(name, kNull, texts);
  const Entry& entry = containers->Entries()[it->second];
  // Checks this entry alone, so a fault in another container does not stop the reading of this
  // one.
  if (base::Status checked = FirstRefusal(CheckContainer(entry)); !checked)
    return base::Error{checked.error()};
  return ReadSettings(name, entry.value, texts);
}

}  // namespace

base::Expected<ContainerDefinition> ReadContainerDefinition(const Document& document,
                                                            const std::string& name) {
  return ReadDefinition(document, name, nullptr);
}

base::Expected<ContainerDefinition> ReadContainerDefinition(const Document& document,
                                                            const std::string& name,
                                                            ContainerTexts& texts) {
  // Reading appends to env, so entries from an earlier call would otherwise remain; on an error
  // the caller gets empty texts.
  texts = {};
  return ReadDefinition(document, name, &texts);
}

// The views point into env's strings, so env must outlive them unchanged.
EnvView ViewOf(const base::StringMap& env) {
  EnvView view;
  view.reserve(env.size());
  for (const auto& [name, value] : env) view.emplace_back(name, value);
  return view;
}

// Gives a complete definition the same form as the views taken while reading; c must outlive the
// result.
ContainerTexts TextsOf(const ContainerDefinition& c) {
  return {c.image, c.serviceArgs, c.podmanArgs, ViewOf(c.env)};
}

base::StringList DescribeContainer(const ContainerDefinition& c) {
  base::StringList lines(1, "Service: " + c.name);
  for (const ContainerKey& key : kContainerKeys) {
    if (key.line == 0) continue;
    const auto at = static_cast<size_t>(key.line);
    if (lines.size() <= at) lines.resize(at + 1);
    lines[at] = std::string(key.label) + ": " + Shown(c, key);
  }
  return lines;
}

// Returns the rest of a sentence whose subject the caller supplies, or "" for a usable name. The
// first "=" decides: "A=B" reports the variable A instead, while "=B" reports no variable of that
// name.
std::string EnvNameProblem(std::string_view name) {
  if (name.empty()) return "has an entry without a name";
  const size_t equals = name.find('=');
  if (equals == std::string_view::npos) return "";
  return "has the name \"" + std::string(name) + "\", which holds \"=\": the container would get " +
         (equals == 0 ? std::string("no variable of that name")
                      : "the variable " + std::string(name.substr(0, equals)) + " instead");
}

}  // namespace marvik::config
