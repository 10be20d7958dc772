/*
 * Trims, splits and upper-cases text and renders lists, maps and control characters for output.
 * The functions share no state and leave their inputs unchanged; AppendUtf8 alone writes into a
 * string of its caller. Upper casing takes three steps: ToUpper decodes a character,
 * UpperCodePoint maps it and AppendUtf8 encodes the result, which may differ in length from the
 * input.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdint>

namespace marvik::base {

std::string TrimSpace(const std::string& text) {
  const char* space = " \t\n\v\f\r";
  size_t begin = text.find_first_not_of(space);
  // Text of white space alone ends here, so the search from the back below is sure to find a
  // character.
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

namespace {

uint32_t UpperCodePoint(uint32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 0x20;
  if ((cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)) return cp - 0x20;
  if (cp == 0xFF) return 0x178;
  if (cp == 0xB5) return 0x39C;
  // Must precede the pair rule below, which would turn the odd 0x131 into 0x130.
  if (cp == 0x131) return 'I';
  // Latin Extended-A pairs capital/small by even/odd code point, with shifts.
  if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) return cp & 1 ? cp - 1 : cp;
  // Here the odd code point is the capital: 0x17E becomes 0x17D, and 0x17D stays.
  if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) return cp & 1 ? cp : cp - 1;
  if (cp == 0x17F) return 'S';
  // Final sigma shares its capital with 0x3C3; the range below would give 0x3A2, which is no
  // letter.
  if (cp == 0x3C2) return 0x3A3;
  if (cp >= 0x3B1 && cp <= 0x3CB) return cp - 0x20;
  if (cp == 0x3AC) return 0x386;
  if (cp >= 0x3AD && cp <= 0x3AF) return cp - 0x25;
  if (cp == 0x3CC) return 0x38C;
  if (cp == 0x3CD || cp == 0x3CE) return cp - 0x3F;
  if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;
  if (cp >= 0x450 && cp <= 0x45F) return cp - 0x50;
  return cp;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string ToUpper(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    auto continuation = [&](size_t k) {
      return k < text.size() && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80;
    };
    if (c < 0x80) {
      AppendUtf8(out, UpperCodePoint(c));
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && continuation(i + 1)) {
      // For é, C3 A9, this is (0x03 << 6) | 0x29 = 0xE9; it maps to 0xC9, written as C3 89.
      uint32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      AppendUtf8(out, UpperCodePoint(cp));
      i += 2;
    } else {
      // Sequences of three and four bytes are copied here byte by byte; UpperCodePoint maps no
      // letter that long.
      out += text[i];
      i += 1;
    }
  }
  return out;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string RenderList(const StringList& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += " ";
    out += list[i];
  }
  return out + "]";
}

std::string RenderMap(const StringMap& map) {
  StringMap sorted = map;
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "map[";
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += " ";
    out += sorted[i].first + ":" + sorted[i].second;
  }
  return out + "]";
}

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up cannot turn negative and pass for control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

StringList SplitLines(const std::string& text) {
  StringList lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // "a\n\nb\n" gives "a", "" and "b"; after a last line without a feed, start lies beyond the
    // size, which ends the loop too.
    start = end + 1;
  }
  return lines;
}

}  // namespace marvik::base
