#include "config/substitution.h"

#include <utility>

namespace marvik::config {

std::string ReplacePlaceholders(std::string text, const base::StringMap& vars) {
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

base::Expected<Document> SubstituteConfigVariables(const std::string& text,
                                                   const base::StringMap& vars,
                                                   const Document& original) {
  std::string filled = ReplacePlaceholders(text, vars);
  if (filled == text) return original;
  return ParseDocument(filled);
}

}  // namespace marvik::config
