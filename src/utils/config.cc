#include "utils/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "utils/errors.h"
#include "utils/log.h"
#include "utils/paths.h"

namespace utils {
namespace {

// Whole file as text; on failure the error text ("open PATH: reason").
bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = PathErrorText("open", path, errno);
    return false;
  }
  text.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = PathErrorText("read", path, errno);
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// Parses a configuration text; on failure the error text.
bool ParseConfig(const std::string& text, YAML::Node& root, std::string& error) {
  try {
    root = ParseDocument(text);
  } catch (const YAML::Exception& e) {
    error = ParseErrorText(e);
    return false;
  } catch (const std::runtime_error& e) {
    error = e.what();
    return false;
  }
  if (!root.IsNull() && !root.IsMap()) {
    error = "yaml: the top level of the document must be a mapping";
    return false;
  }
  return true;
}

bool ReadAndParse(const std::string& path, YAML::Node& root, std::string& error) {
  std::string text;
  if (!ReadWholeFile(path, text, error)) return false;
  if (!ParseConfig(text, root, error)) {
    error = "While parsing config: " + error;
    return false;
  }
  return true;
}

const char* KindName(const YAML::Node& node) { return node.IsSequence() ? "list" : "mapping"; }

[[noreturn]] void RejectCollection(const std::string& keyPath, const YAML::Node& node,
                                   const std::string& currentLevel, const std::string& logFile) {
  LogMessage(
      "error",
      "Invalid value at " + keyPath + " in config file: expected a text, found a " + KindName(node),
      currentLevel, logFile);
  Exit(1);
}

}  // namespace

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

ConfigStore LoadConfigDocument(const std::string& path, const std::string& currentLevel,
                               const std::string& logFile) {
  ConfigStore store;
  std::string error;
  if (!ReadAndParse(CleanPath(path), store.root, error)) {
    LogMessage("error", "Error reading config file: " + error, currentLevel, logFile);
  }
  // A second, strict reading of the path as given decides whether we go on.
  YAML::Node check;
  if (!ReadAndParse(path, check, error)) {
    LogMessage("error", "Error reading config file: " + error, currentLevel, logFile);
    Exit(1);
  }
  return store;
}

std::string ReadText(const ConfigStore& store, const std::string& keyPath,
                     const std::string& currentLevel, const std::string& logFile) {
  YAML::Node node = FindKeyPath(store.root, keyPath);
  if (node.IsSequence() || node.IsMap()) RejectCollection(keyPath, node, currentLevel, logFile);
  return ScalarText(node);
}

StringList ReadList(const ConfigStore& store, const std::string& keyPath,
                    const std::string& currentLevel, const std::string& logFile) {
  YAML::Node node = FindKeyPath(store.root, keyPath);
  StringList list;
  if (!node.IsSequence()) return list;
  for (size_t i = 0; i < node.size(); ++i) {
    YAML::Node item = node[i];
    if (item.IsSequence() || item.IsMap()) {
      RejectCollection(keyPath + "[" + std::to_string(i) + "]", item, currentLevel, logFile);
    }
    list.push_back(ScalarText(item));
  }
  return list;
}

StringMap ReadMapping(const ConfigStore& store, const std::string& keyPath,
                      const std::string& currentLevel, const std::string& logFile) {
  YAML::Node node = FindKeyPath(store.root, keyPath);
  StringMap map;
  if (!node.IsMap()) return map;
  for (const auto& entry : node) {
    const std::string key = ScalarText(entry.first);
    if (entry.second.IsSequence() || entry.second.IsMap()) {
      RejectCollection(keyPath + "." + key, entry.second, currentLevel, logFile);
    }
    map.emplace_back(key, ScalarText(entry.second));
  }
  return map;
}

PodDefinition ReadPodDefinition(const ConfigStore& store, const std::string& currentLevel,
                                const std::string& logFile) {
  PodDefinition pod;
  pod.name = ReadText(store, "pod.name", currentLevel, logFile);
  pod.args = ReadText(store, "pod.args", currentLevel, logFile);
  if (!pod.name.empty()) pod.ports = ReadList(store, "pod.ports", currentLevel, logFile);
  return pod;
}

std::string ReplacePlaceholders(std::string text, const StringMap& vars) {
  for (const auto& [name, value] : vars) {
    const std::string placeholder = "{" + name + "}";
    std::string out;
    size_t pos = 0;
    for (;;) {
      size_t hit = text.find(placeholder, pos);
      if (hit == std::string::npos) break;
      out.append(text, pos, hit - pos);
      out += value;
      pos = hit + placeholder.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  return text;
}

ConfigStore SubstituteConfigVariables(const std::string& path, const StringMap& vars,
                                      const std::string& currentLevel, const std::string& logFile) {
  LogMessage("debug", "initVars: " + RenderMap(vars), currentLevel, logFile);
  if (!vars.empty()) LogMessage("debug", "Setting up init.vars", currentLevel, logFile);

  std::string text, error;
  if (!ReadWholeFile(path, text, error)) {
    LogMessage("error", "Error reading YAML file: " + error, currentLevel, logFile);
    Exit(1);
  }
  for (const auto& var : vars) {
    text = ReplacePlaceholders(std::move(text), {var});
    LogMessage("debug", "Replaced variable " + var.first + " with value " + var.second,
               currentLevel, logFile);
  }

  ConfigStore store;
  if (!ParseConfig(text, store.root, store.parseError)) store.root = YAML::Node();
  return store;
}

StringList ListContainerNames(const ConfigStore& store, const std::string& currentLevel,
                              const std::string& logFile) {
  if (!store.parseError.empty()) {
    LogMessage("error",
               "Error parsing config file after variable substitution: " + store.parseError,
               currentLevel, logFile);
    Exit(1);
  }
  YAML::Node containers = FindKeyPath(store.root, "containers");
  if (!containers.IsMap()) {
    LogMessage("error", "Config file has no 'containers' mapping of container names to settings",
               currentLevel, logFile);
    Exit(1);
  }
  StringList names;
  for (const auto& entry : containers) names.push_back(ScalarText(entry.first));
  LogMessage("debug", "Detected the following containers: " + RenderList(names), currentLevel,
             logFile);
  return names;
}

ContainerDefinition ReadContainerDefinition(const ConfigStore& store, const std::string& name,
                                            const std::string& currentLevel,
                                            const std::string& logFile) {
  const std::string prefix = "containers." + name + ".";
  auto text = [&](const char* key) { return ReadText(store, prefix + key, currentLevel, logFile); };
  auto list = [&](const char* key) { return ReadList(store, prefix + key, currentLevel, logFile); };

  ContainerDefinition c;
  c.name = name;
  c.serviceArgs = text("serviceArgs");
  c.podmanArgs = text("podmanArgs");
  c.env = ReadMapping(store, prefix + "env", currentLevel, logFile);
  c.secrets = list("secrets");
  c.volumes = list("volumes");
  c.cap_add = list("cap_add");
  c.ports = list("ports");
  c.replace = text("replace");
  c.image = text("image");
  c.autoUpdate = text("autoUpdate");

  auto debug = [&](const std::string& message) {
    LogMessage("debug", message, currentLevel, logFile);
  };
  debug("Service: " + name);
  debug("env: " + RenderMap(c.env));
  debug("podmanArgs: " + c.podmanArgs);
  debug("serviceArgs: " + c.serviceArgs);
  debug("secrets: " + RenderList(c.secrets));
  debug("volumes: " + RenderList(c.volumes));
  debug("cap_adds: " + RenderList(c.cap_add));
  debug("container_ports: " + RenderList(c.ports));
  debug("image: " + c.image);
  return c;
}

}  // namespace utils
