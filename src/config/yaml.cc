#include "config/yaml.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>

namespace marvik::config {
namespace {

bool IsPlain(const YAML::Node& node) { return node.Tag() == "?"; }

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

std::optional<std::string> ResolveInteger(const std::string& text) {
  static const std::regex decimal("[-+]?[0-9]+");
  static const std::regex octal("0o[0-7]+");
  static const std::regex hex("0x[0-9a-fA-F]+");
  int base = 0;
  std::string digits = text;
  if (std::regex_match(text, decimal)) {
    base = 10;
    if (digits[0] == '+') digits.erase(0, 1);
  } else if (std::regex_match(text, octal)) {
    base = 8;
    digits.erase(0, 2);
  } else if (std::regex_match(text, hex)) {
    base = 16;
    digits.erase(0, 2);
  } else {
    return std::nullopt;
  }
  long long value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    // Too large for an integer: the core schema still reads it as a number.
    return FormatFloat(std::strtod(text.c_str(), nullptr));
  }
  return std::to_string(value);
}

std::optional<std::string> ResolveFloat(const std::string& text) {
  static const std::regex number("[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?");
  static const std::regex inf("[-+]?\\.(inf|Inf|INF)");
  static const std::regex nan("\\.(nan|NaN|NAN)");
  if (std::regex_match(text, number)) return FormatFloat(std::strtod(text.c_str(), nullptr));
  if (std::regex_match(text, inf)) return text[0] == '-' ? "-Inf" : "+Inf";
  if (std::regex_match(text, nan)) return "NaN";
  return std::nullopt;
}

void RejectDuplicateKeys(const YAML::Node& node) {
  if (node.IsSequence()) {
    for (const auto& item : node) RejectDuplicateKeys(item);
    return;
  }
  if (!node.IsMap()) return;
  std::map<std::string, int> seen;
  for (const auto& entry : node) {
    const YAML::Node& key = entry.first;
    const std::string text = key.IsScalar() ? ScalarText(key) : YAML::Dump(key);
    auto [it, inserted] = seen.emplace(text, key.Mark().line + 1);
    if (!inserted) {
      throw std::runtime_error("yaml: line " + std::to_string(key.Mark().line + 1) + ", column " +
                               std::to_string(key.Mark().column + 1) + ": mapping key \"" + text +
                               "\" already defined at line " + std::to_string(it->second));
    }
    RejectDuplicateKeys(entry.second);
  }
}

}  // namespace

std::string ScalarText(const YAML::Node& node) {
  if (!node.IsDefined() || node.IsNull()) return "";
  const std::string& text = node.Scalar();
  if (!IsPlain(node)) return text;
  if (text == "true" || text == "True" || text == "TRUE") return "true";
  if (text == "false" || text == "False" || text == "FALSE") return "false";
  if (auto integer = ResolveInteger(text)) return *integer;
  if (auto number = ResolveFloat(text)) return *number;
  return text;
}

base::Expected<YAML::Node> ParseYaml(const std::string& text) {
  try {
    YAML::Node root = YAML::Load(text);
    RejectDuplicateKeys(root);
    return root;
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return base::Error{"yaml: " + e.msg};
    return base::Error{"yaml: line " + std::to_string(e.mark.line + 1) + ", column " +
                       std::to_string(e.mark.column + 1) + ": " + e.msg};
  } catch (const std::runtime_error& e) {
    return base::Error{e.what()};
  }
}

}  // namespace marvik::config
