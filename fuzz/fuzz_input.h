// Turns fuzz input into the texts that a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// A container from the first eleven pieces: name, image, serviceArgs,
// podmanArgs, replace, autoUpdate, then env (KEY=value lines), secrets,
// volumes, cap_add and ports (one per line).
inline config::ContainerDefinition Container(const std::vector<std::string>& p) {
  config::ContainerDefinition c;
  c.name = p.at(0);
  c.image = p.at(1);
  c.serviceArgs = p.at(2);
  c.podmanArgs = p.at(3);
  c.replace = p.at(4);
  c.autoUpdate = p.at(5);
  for (const auto& line : Lines(p.at(6))) {
    const size_t eq = line.find('=');
    c.env.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
  }
  c.secrets = Lines(p.at(7));
  c.volumes = Lines(p.at(8));
  c.capAdd = Lines(p.at(9));
  c.ports = Lines(p.at(10));
  return c;
}

}  // namespace marvik::fuzz
