// Turns fuzz input into the texts that a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace marvik::fuzz
