// Strict YAML parsing and the text of a scalar as the document means it.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

#include "base/errors.h"

namespace marvik::config {

// One YAML document from text. Errors: a syntax error as "yaml: line L,
// column C: message", a mapping with a duplicate key likewise.
base::Expected<YAML::Node> ParseYaml(const std::string& text);

// Text of a scalar: quoted scalars as written; plain ones resolved by the YAML
// 1.2 core schema (null -> "", booleans -> true/false, integers -> decimal,
// floats -> shortest fixed notation), anything else as written.
std::string ScalarText(const YAML::Node& node);

}  // namespace marvik::config
