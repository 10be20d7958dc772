// Properties that a target checks beyond "does not crash": a failed one
// prints what failed and aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace marvik::fuzz {

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "\nproperty failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Expect(bool holds, const std::string& what) {
  if (!holds) Fail(what);
}

// A list as [a|b|c], with its items' bytes visible enough to compare.
inline std::string Show(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out += "|";
    for (unsigned char c : item) {
      if (c < 0x20 || c == 0x7F) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "]";
}

}  // namespace marvik::fuzz
