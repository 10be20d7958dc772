// Reading YAML scalars the way the configuration document means them, and the
// renderings that debug lines print.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <utility>
#include <vector>

namespace utils {

// Ordered as the document writes it.
using StringMap = std::vector<std::pair<std::string, std::string>>;
using StringList = std::vector<std::string>;

// Text of a scalar: quoted scalars as written; plain ones resolved by the YAML
// 1.2 core schema (null -> "", booleans -> true/false, integers -> decimal,
// floats -> shortest fixed notation), anything else as written.
std::string ScalarText(const YAML::Node& node);

// "[a b]" and "map[k:v]" (keys in ascending byte order).
std::string RenderList(const StringList& list);
std::string RenderMap(const StringMap& map);

// Loads one YAML document from text. Throws YAML::Exception on a syntax error
// and std::runtime_error on a mapping with a duplicate key. Error texts carry
// line and column.
YAML::Node ParseDocument(const std::string& text);

// Formats a parser exception as "yaml: line L, column C: message".
std::string ParseErrorText(const YAML::Exception& e);

}  // namespace utils
