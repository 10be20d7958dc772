// A document that expands without bound through its aliases: each level holds
// ten copies of the one before, 10^7 nodes from 8 lines.
#pragma once

#include <string>

namespace marvik::config {

inline std::string AliasBomb() {
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level <= 7; ++level) {
    const std::string prev = "*a" + std::to_string(level - 1);
    bomb += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) bomb += (i ? ", " : "") + prev;
    bomb += "]\n";
  }
  return bomb;
}

}  // namespace marvik::config
