#include "config/document.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "config/yaml.h"

namespace marvik::config {
namespace {

base::Error CollectionError(const std::string& keyPath, const YAML::Node& node) {
  return {"Invalid value at " + keyPath + " in config file: expected a text, found a " +
          (node.IsSequence() ? "list" : "mapping")};
}

bool IsCollection(const YAML::Node& node) { return node.IsSequence() || node.IsMap(); }

}  // namespace

base::Expected<std::string> ReadDocument(const std::string& path) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return base::Error{base::PathErrorText("open", path, errno)};
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (errno != EINTR) {
      return base::Error{base::PathErrorText("read", path, errno)};
    }
  }
}

base::Expected<Document> ParseDocument(const std::string& text) {
  base::Expected<YAML::Node> root = ParseYaml(text);
  if (!root) return base::Error{root.error()};
  if (!root->IsNull() && !root->IsMap()) {
    return base::Error{"yaml: the top level of the document must be a mapping"};
  }
  return Document{*root};
}

YAML::Node FindKeyPath(const YAML::Node& root, const std::string& keyPath) {
  if (!root.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
  for (const auto& entry : root) {
    if (!entry.first.IsScalar()) continue;
    const std::string key = ScalarText(entry.first);
    if (keyPath == key) return entry.second;
    if (keyPath.size() > key.size() && keyPath.compare(0, key.size(), key) == 0 &&
        keyPath[key.size()] == '.') {
      YAML::Node found = FindKeyPath(entry.second, keyPath.substr(key.size() + 1));
      if (found.IsDefined()) return found;
    }
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

base::Expected<std::string> ReadText(const Document& document, const std::string& keyPath) {
  YAML::Node node = FindKeyPath(document.root, keyPath);
  if (IsCollection(node)) return CollectionError(keyPath, node);
  return ScalarText(node);
}

base::Expected<base::StringList> ReadList(const Document& document, const std::string& keyPath) {
  YAML::Node node = FindKeyPath(document.root, keyPath);
  base::StringList list;
  if (!node.IsSequence()) return list;
  for (size_t i = 0; i < node.size(); ++i) {
    YAML::Node item = node[i];
    if (IsCollection(item)) return CollectionError(keyPath + "[" + std::to_string(i) + "]", item);
    list.push_back(ScalarText(item));
  }
  return list;
}

base::Expected<base::StringMap> ReadMapping(const Document& document, const std::string& keyPath) {
  YAML::Node node = FindKeyPath(document.root, keyPath);
  base::StringMap map;
  if (!node.IsMap()) return map;
  for (const auto& entry : node) {
    const std::string key = ScalarText(entry.first);
    if (IsCollection(entry.second)) return CollectionError(keyPath + "." + key, entry.second);
    map.emplace_back(key, ScalarText(entry.second));
  }
  return map;
}

}  // namespace marvik::config
