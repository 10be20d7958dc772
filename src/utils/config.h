// The configuration document: loading, key-path reads, variable substitution
// and the container and pod records read from it.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

#include "utils/yaml_values.h"

namespace utils {

struct ConfigStore {
  YAML::Node root;         // a mapping, or null for an empty document
  std::string parseError;  // why the substituted text did not parse, if it did not
};

struct ContainerDefinition {
  std::string name;
  std::string image;
  std::string serviceArgs;
  std::string podmanArgs;
  std::string replace;
  std::string autoUpdate;
  StringMap env;
  StringList secrets;
  StringList volumes;
  StringList cap_add;
  StringList ports;
};

struct PodDefinition {
  std::string name;
  std::string args;
  StringList ports;
};

// The document as written, or the end of the process.
ConfigStore LoadConfigDocument(const std::string& path, const std::string& currentLevel,
                               const std::string& logFile);

// Reads by key path ("pod.name"); keys may themselves contain dots. A value of
// the wrong kind reads as empty; a list or mapping where a text is expected,
// or inside a list or mapping of texts, ends the process with an error line.
std::string ReadText(const ConfigStore& store, const std::string& keyPath,
                     const std::string& currentLevel, const std::string& logFile);
StringList ReadList(const ConfigStore& store, const std::string& keyPath,
                    const std::string& currentLevel, const std::string& logFile);
StringMap ReadMapping(const ConfigStore& store, const std::string& keyPath,
                      const std::string& currentLevel, const std::string& logFile);

PodDefinition ReadPodDefinition(const ConfigStore& store, const std::string& currentLevel,
                                const std::string& logFile);

// Reads the file again now and replaces each {name} of vars in its text.
ConfigStore SubstituteConfigVariables(const std::string& path, const StringMap& vars,
                                      const std::string& currentLevel, const std::string& logFile);

// Pure text step of SubstituteConfigVariables, for tests.
std::string ReplacePlaceholders(std::string text, const StringMap& vars);

StringList ListContainerNames(const ConfigStore& store, const std::string& currentLevel,
                              const std::string& logFile);

ContainerDefinition ReadContainerDefinition(const ConfigStore& store, const std::string& name,
                                            const std::string& currentLevel,
                                            const std::string& logFile);

// Node at a key path, or an undefined node.
YAML::Node FindKeyPath(const YAML::Node& root, const std::string& keyPath);

}  // namespace utils
