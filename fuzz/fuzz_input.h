// Turns fuzz input into the texts that a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/container_keys.h"
#include "config/definitions.h"

namespace marvik::fuzz {

// The input cut at each byte 0xFF into pieces; missing pieces are empty.
inline std::vector<std::string> Pieces(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> pieces(count);
  size_t piece = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF) {
      if (++piece == count) break;
      continue;
    }
    pieces[piece] += static_cast<char>(data[i]);
  }
  return pieces;
}

// A piece cut into a list at each line feed.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The keys that Container fills: the stored inputs predate health, whose
// values have a reader of their own.
inline constexpr size_t kFuzzedKeys = 10;
static_assert(config::kContainerKeys[kFuzzedKeys].name == "health");

// A container from the first eleven pieces: the name, then one piece for
// each of the first kFuzzedKeys keys of config::kContainerKeys in the
// table's order (the stored inputs rely on it): a text as it is, a list one
// item per line, a mapping one KEY=value per line.
inline config::ContainerDefinition Container(const std::vector<std::string>& p) {
  config::ContainerDefinition c;
  c.name = p.at(0);
  for (size_t i = 0; i < kFuzzedKeys; ++i) {
    const config::ContainerKey& key = config::kContainerKeys[i];
    const std::string& piece = p.at(i + 1);
    if (key.kind == config::Kind::Text) {
      config::SetKey(c, key, piece);
    } else if (key.kind == config::Kind::List) {
      config::SetKey(c, key, Lines(piece));
    } else {
      base::StringMap map;
      for (const auto& line : Lines(piece)) {
        const size_t eq = line.find('=');
        map.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
      }
      config::SetKey(c, key, std::move(map));
    }
  }
  return c;
}

}  // namespace marvik::fuzz
