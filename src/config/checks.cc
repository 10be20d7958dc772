#include "config/checks.h"

#include <algorithm>
#include <cctype>

#include "config/container_keys.h"
#include "config/names.h"

namespace marvik::config {
namespace {

const std::vector<std::string> kTopKeys = {"init", "pod", "containers"};
const std::vector<std::string> kInitKeys = {"commands", "vars"};
const std::vector<std::string> kPodKeys = {"name", "args", "ports"};

// The node of the document before substitution that stands where this one
// stands after it, if the shapes agree that far.
const Value* ItemOrigin(const Value* origin, size_t i) {
  if (origin == nullptr || origin->kind != Kind::List || i >= origin->items.size()) return nullptr;
  return &origin->items[i];
}
const Entry* EntryOrigin(const Value* origin, size_t i) {
  if (origin == nullptr || origin->kind != Kind::Mapping || i >= origin->entries.size()) {
    return nullptr;
  }
  return &origin->entries[i];
}

class Checker {
 public:
  Findings findings;

  // A finding at the node's place (or at its origin's, the file's own).
  void Add(const Value& node, const Value* origin, Severity severity, std::string message,
           bool refused) {
    const Value& at = origin != nullptr && origin->line > 0 ? *origin : node;
    findings.push_back({at.line, at.column, severity, std::move(message), refused});
  }
  void Refuse(const Value& node, const Value* origin, std::string message) {
    Add(node, origin, Severity::Error, std::move(message), true);
  }

  void Invalid(const Value& node, const Value* origin, const std::string& path,
               const std::string& what) {
    Refuse(node, origin, "Invalid value at " + path + " in config file: " + what);
  }

  void Text(const Value& node, const Value* origin, const std::string& path) {
    if (node.IsCollection()) {
      Invalid(node, origin, path, std::string("expected a text, found ") + KindName(node.kind));
    } else if (node.text.find('\0') != std::string::npos) {
      Invalid(node, origin, path, "it contains a NUL byte");
    }
  }

  // Whether node is null or of the wanted collection kind; a finding otherwise.
  bool Collection(const Value& node, const Value* origin, const std::string& path, Kind want) {
    if (node.kind == Kind::Null || node.kind == want) return node.kind == want;
    Invalid(node, origin, path,
            std::string("expected ") + KindName(want) + ", found " + KindName(node.kind));
    return false;
  }

  void List(const Value& node, const Value* origin, const std::string& path) {
    if (!Collection(node, origin, path, Kind::List)) return;
    for (size_t i = 0; i < node.items.size(); ++i) {
      Text(node.items[i], ItemOrigin(origin, i), path + "[" + std::to_string(i) + "]");
    }
  }

  // A mapping of texts to texts (env, init.vars).
  void Mapping(const Value& node, const Value* origin, const std::string& path) {
    if (!Collection(node, origin, path, Kind::Mapping)) return;
    for (size_t i = 0; i < node.entries.size(); ++i) {
      const Entry& entry = node.entries[i];
      const Entry* from = EntryOrigin(origin, i);
      if (entry.key.kind != Kind::Text) {
        Invalid(entry.key, from ? &from->key : nullptr, path,
                std::string("a name must be a text, found ") + KindName(entry.key.kind));
        continue;
      }
      Text(entry.key, from ? &from->key : nullptr, path);
      Text(entry.value, from ? &from->value : nullptr, path + "." + entry.key.text);
    }
  }

  void Field(const Value& node, const Value* origin, const std::string& path, Kind want) {
    if (want == Kind::Text) {
      Text(node, origin, path);
    } else if (want == Kind::List) {
      List(node, origin, path);
    } else {
      Mapping(node, origin, path);
    }
  }

  // Keys of a record that marvik does not know: create reads past them.
  void UnknownKeys(const Value& map, const Value* origin, const std::vector<std::string>& known) {
    for (size_t i = 0; i < map.entries.size(); ++i) {
      const Value& key = map.entries[i].key;
      const Entry* from = EntryOrigin(origin, i);
      const Value* at = from ? &from->key : nullptr;
      if (key.kind != Kind::Text) {
        Add(key, at, Severity::Error,
            std::string("unknown key: a key must be a text, found ") + KindName(key.kind), false);
        continue;
      }
      if (std::find(known.begin(), known.end(), key.text) != known.end()) continue;
      std::string message = "unknown key '" + key.text + "'";
      if (std::string close = ClosestKey(key.text, known); !close.empty()) {
        message += " (did you mean '" + close + "'?)";
      }
      Add(key, at, Severity::Error, message, false);
    }
  }
};

size_t EditDistance(const std::string& a, const std::string& b) {
  // Optimal string alignment: an exchange of two neighbours costs one.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool PlaceholderChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '-';
}

}  // namespace

std::string ClosestKey(const std::string& key, const std::vector<std::string>& known) {
  // Keys are short; a long key is no typing mistake of one of them.
  if (key.size() > 64) return "";
  std::string best;
  size_t bestDistance = 3;
  for (const auto& candidate : known) {
    const size_t distance = EditDistance(Lower(key), Lower(candidate));
    const size_t longer = std::max(key.size(), candidate.size());
    if (distance < bestDistance && 2 * distance < longer) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> found;
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    if (open > 0 && (text[open - 1] == '$' || text[open - 1] == '{')) continue;
    size_t end = open + 1;
    while (end < text.size() && PlaceholderChar(text[end])) ++end;
    if (end == open + 1 || end >= text.size() || text[end] != '}') continue;
    if (end + 1 < text.size() && text[end + 1] == '}') continue;
    found.push_back(text.substr(open + 1, end - open - 1));
  }
  return found;
}

Findings CheckInit(const Document& document) {
  Checker check;
  const Value* init = document.Root().Find("init");
  if (init == nullptr || !check.Collection(*init, nullptr, "init", Kind::Mapping)) {
    return check.findings;
  }
  check.UnknownKeys(*init, nullptr, kInitKeys);
  if (const Value* commands = init->Find("commands")) {
    check.List(*commands, nullptr, "init.commands");
  }
  if (const Value* vars = init->Find("vars")) check.Mapping(*vars, nullptr, "init.vars");
  return check.findings;
}

Findings CheckPod(const Document& document) {
  Checker check;
  const Value* pod = document.Root().Find("pod");
  if (pod == nullptr || !check.Collection(*pod, nullptr, "pod", Kind::Mapping)) {
    return check.findings;
  }
  check.UnknownKeys(*pod, nullptr, kPodKeys);
  if (const Value* name = pod->Find("name")) {
    check.Text(*name, nullptr, "pod.name");
    if (name->kind == Kind::Text && !name->text.empty()) {
      if (base::Status valid = CheckName(NameKind::Pod, name->text); !valid) {
        check.Refuse(*name, nullptr, valid.error());
      }
    }
  }
  if (const Value* args = pod->Find("args")) check.Text(*args, nullptr, "pod.args");
  if (const Value* ports = pod->Find("ports")) check.List(*ports, nullptr, "pod.ports");
  return check.findings;
}

Findings CheckContainer(const Entry& entry, const Entry* origin) {
  Checker check;
  const Value* keyOrigin = origin ? &origin->key : nullptr;
  const Value* valueOrigin = origin ? &origin->value : nullptr;
  if (entry.key.kind != Kind::Text) {
    check.Invalid(
        entry.key, keyOrigin, "containers",
        std::string("a container name must be a text, found ") + KindName(entry.key.kind));
    return check.findings;
  }
  const std::string& name = entry.key.text;
  if (base::Status valid = CheckName(NameKind::Container, name); !valid) {
    check.Refuse(entry.key, keyOrigin, valid.error());
    return check.findings;
  }
  const std::string path = "containers." + name;
  const Value& settings = entry.value;
  if (!check.Collection(settings, valueOrigin, path, Kind::Mapping)) {
    if (settings.kind == Kind::Null) {
      check.Add(entry.key, keyOrigin, Severity::Warning,
                "container " + name + " has no image and would be skipped", false);
    }
    return check.findings;
  }
  static const std::vector<std::string> known = [] {
    std::vector<std::string> keys;
    keys.reserve(kContainerKeys.size());
    for (const ContainerKey& key : kContainerKeys) keys.emplace_back(key.name);
    return keys;
  }();
  check.UnknownKeys(settings, valueOrigin, known);
  const Value* image = nullptr;
  const Value* imageOrigin = nullptr;
  for (size_t i = 0; i < settings.entries.size(); ++i) {
    const Entry& field = settings.entries[i];
    if (field.key.kind != Kind::Text) continue;
    const ContainerKey* key = FindContainerKey(field.key.text);
    if (key == nullptr) continue;
    const Entry* from = EntryOrigin(valueOrigin, i);
    check.Field(field.value, from ? &from->value : nullptr, path + "." + field.key.text, key->kind);
    if (key->name == "image") {
      image = &field.value;
      imageOrigin = from ? &from->value : nullptr;
    }
  }
  if (image == nullptr || image->kind != Kind::Text || image->text.empty()) {
    if (image == nullptr || !image->IsCollection()) {
      check.Add(entry.key, keyOrigin, Severity::Warning,
                "container " + name + " has no image and would be skipped", false);
    }
  } else if (base::Status valid = CheckImage(name, image->text); !valid) {
    check.Refuse(*image, imageOrigin, valid.error());
  }
  return check.findings;
}

Findings CheckTopLevel(const Document& document) {
  Checker check;
  check.UnknownKeys(document.Root(), nullptr, kTopKeys);
  return check.findings;
}

Findings CheckContainers(const Document& substituted, const Document* origin) {
  const Value* containers = substituted.Containers();
  const Value* from = origin ? origin->Containers() : nullptr;
  Checker check;
  if (containers == nullptr || !check.Collection(*containers, from, "containers", Kind::Mapping)) {
    return check.findings;
  }
  for (size_t i = 0; i < containers->entries.size(); ++i) {
    Findings one = CheckContainer(containers->entries[i], EntryOrigin(from, i));
    check.findings.insert(check.findings.end(), one.begin(), one.end());
  }
  return check.findings;
}

namespace {

// Every text of node (keys too) with the node that stands there before substitution.
template <typename Visit>
void EachText(const Value& node, const Value* origin, Visit& visit) {
  if (node.kind == Kind::Text) visit(node, origin);
  for (size_t i = 0; i < node.items.size(); ++i) {
    EachText(node.items[i], ItemOrigin(origin, i), visit);
  }
  for (size_t i = 0; i < node.entries.size(); ++i) {
    const Entry* from = EntryOrigin(origin, i);
    EachText(node.entries[i].key, from ? &from->key : nullptr, visit);
    EachText(node.entries[i].value, from ? &from->value : nullptr, visit);
  }
}

}  // namespace

Findings CheckVariables(const Document& substituted, const Document& origin,
                        const base::StringMap& vars) {
  Checker check;
  if (const Value* containers = substituted.Containers()) {
    auto left = [&check](const Value& text, const Value* from) {
      for (const std::string& name : Placeholders(text.text)) {
        check.Add(text, from, Severity::Error,
                  "placeholder {" + name + "} is not declared in init.vars", false);
      }
    };
    EachText(*containers, origin.Containers(), left);
  }
  std::vector<std::string> used;
  if (const Value* containers = origin.Containers()) {
    auto collect = [&used](const Value& text, const Value*) {
      for (std::string& name : Placeholders(text.text)) used.push_back(std::move(name));
    };
    EachText(*containers, nullptr, collect);
  }
  const Value* declared = origin.Root().Find("init");
  declared = declared != nullptr ? declared->Find("vars") : nullptr;
  for (const auto& [name, value] : vars) {
    if (std::find(used.begin(), used.end(), name) != used.end()) continue;
    const Value* key = nullptr;
    for (size_t i = 0; declared != nullptr && i < declared->entries.size(); ++i) {
      if (declared->entries[i].key.text == name) key = &declared->entries[i].key;
    }
    check.Add(key != nullptr ? *key : origin.Root(), nullptr, Severity::Warning,
              "init.vars." + name + " is never used: no container holds {" + name + "}", false);
  }
  return check.findings;
}

std::vector<ContainerEntry> ContainerEntries(const Document& substituted, const Document* origin) {
  std::vector<ContainerEntry> entries;
  const Value* containers = substituted.Containers();
  if (containers == nullptr) return entries;
  const Value* from = origin != nullptr ? origin->Containers() : nullptr;
  for (size_t i = 0; i < containers->entries.size(); ++i) {
    entries.push_back({&containers->entries[i], EntryOrigin(from, i)});
  }
  return entries;
}

std::pair<int, int> FieldPlace(const ContainerEntry& container, std::string_view key) {
  const Value& settings = container.entry->value;
  const Value* origin = container.origin ? &container.origin->value : nullptr;
  for (size_t i = 0; i < settings.entries.size(); ++i) {
    if (settings.entries[i].key.kind != Kind::Text || settings.entries[i].key.text != key) {
      continue;
    }
    const Entry* from = EntryOrigin(origin, i);
    const Value& at = from != nullptr ? from->value : settings.entries[i].value;
    return {at.line, at.column};
  }
  const Value& name = container.origin ? container.origin->key : container.entry->key;
  return {name.line, name.column};
}

base::Status FirstRefusal(const Findings& findings) {
  for (const Finding& finding : findings) {
    if (finding.refused) return base::Error{finding.message};
  }
  return {};
}

}  // namespace marvik::config
