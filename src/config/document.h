// The configuration document: its one reading from disk, parsing, and reads
// by key path.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

#include "base/errors.h"
#include "base/text.h"

namespace marvik::config {

// The file's bytes. Every part of a run works from this one reading, so a
// command that changes the file while we run cannot change what we do.
base::Expected<std::string> ReadDocument(const std::string& path);

struct Document {
  YAML::Node root;  // a mapping, or null for an empty document
};

// Errors carry the parser's text ("yaml: line L, column C: ...").
base::Expected<Document> ParseDocument(const std::string& text);

// Node at a key path ("pod.name"; keys may themselves contain dots), or an
// undefined node.
YAML::Node FindKeyPath(const YAML::Node& root, const std::string& keyPath);

// A value of the wrong kind reads as empty; a list or mapping where a text is
// expected, or inside a list or mapping of texts, is an error ("Invalid value
// at KEY in config file: ...").
base::Expected<std::string> ReadText(const Document& document, const std::string& keyPath);
base::Expected<base::StringList> ReadList(const Document& document, const std::string& keyPath);
base::Expected<base::StringMap> ReadMapping(const Document& document, const std::string& keyPath);

}  // namespace marvik::config
