// Reads a unit file back as the Quadlet generator (Podman 5.4) and then the
// service manager read it, so that a target can compare what reaches Podman
// with the document's values. Written apart from src/quadlet on purpose: a
// reader that shared the writer's code would share its mistakes. The rules
// were taken from the generator's own output for test units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marvik::fuzz::reader {

// A value as read, or why Podman would not receive it (problem non-empty).
template <typename T>
struct Got {
  T value{};
  std::string problem;
  bool ok() const { return problem.empty(); }
};

inline Got<std::string> Fault(std::string problem) { return {"", std::move(problem)}; }

// The code point of the UTF-8 sequence at text[i] and its length; length 0
// when the bytes there are not one well-formed sequence.
inline std::pair<uint32_t, std::size_t> DecodeUtf8(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  uint32_t cp = 0;
  uint32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + length > text.size()) return {0, 0};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

inline bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = DecodeUtf8(text, i).second;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

inline void PutUtf8(std::string& out, uint32_t cp) {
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

// Go's unicode.IsSpace, which the generator trims line ends with.
inline bool IsUnicodeSpace(uint32_t cp) {
  return (cp >= '\t' && cp <= '\r') || cp == ' ' || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// text without the white space at its end: the last character decoded
// backwards, as Go does; a byte that ends no well-formed sequence stops it.
inline std::string_view TrimEndSpace(std::string_view text) {
  while (!text.empty()) {
    bool trimmed = false;
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
      const std::size_t at = text.size() - length;
      const auto [cp, size] = DecodeUtf8(text, at);
      if (size != length) continue;
      if (!IsUnicodeSpace(cp)) return text;
      text.remove_suffix(length);
      trimmed = true;
      break;
    }
    if (!trimmed) return text;
  }
  return text;
}

struct Entry {
  std::string section;  // without the brackets
  std::string key;
  std::string value;  // as the generator keeps it: trimmed at both ends
};

// The entries of a unit as the generator parses it: "[Section]" headers and
// "Key=value" lines; empty lines and comments skipped. The value loses the
// ASCII white space at its start and the Unicode white space at its end. A
// line that then ends with a backslash would be joined to the next one: that
// and any line of another form are problems.
inline Got<std::vector<Entry>> ParseUnit(std::string_view text) {
  Got<std::vector<Entry>> got;
  std::string section;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    line = TrimEndSpace(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return {{}, "a header without \"]\": " + std::string(line)};
      section = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return {{}, "a line without \"=\": " + std::string(line)};
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() &&
           (value.front() == ' ' || (value.front() >= '\t' && value.front() <= '\r'))) {
      value.remove_prefix(1);
    }
    if (!value.empty() && value.back() == '\\') {
      return {{}, "the line " + std::string(line) + " ends with a backslash and takes in the next"};
    }
    got.value.push_back({section, std::string(key), std::string(value)});
  }
  return got;
}

// A value the generator uses whole, after its lookup trims the double
// quotes at both ends (Go's strings.Trim(value, "\"")).
inline std::string Unquoted(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return std::string(value);
}

// How a key's words are split: Decoded (Exec, Secret, Environment, Label)
// decodes escapes and lets an unbalanced quote run to the end; Names
// (AddCapability) keeps backslashes and drops a value with an unbalanced quote.
enum class Escapes { Decoded, Names };

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escape whose backslash is at value[i], appended to word; the index
// after it, or 0 when the generator refuses the escape (and with it the value).
inline std::size_t DecodeEscape(std::string_view value, std::size_t i, std::string& word) {
  if (i + 1 >= value.size()) return value.size();  // a trailing backslash is dropped
  const char c = value[i + 1];
  static constexpr std::string_view kLetters = "abfnrtvs\\\"'";
  static constexpr std::string_view kMeanings = "\a\b\f\n\r\t\v \\\"'";
  if (const std::size_t k = kLetters.find(c); k != std::string_view::npos) {
    word += kMeanings[k];
    return i + 2;
  }
  std::size_t first = i + 2;
  std::size_t digits = 0;
  uint32_t radix = 16;
  if (c == 'x') {
    digits = 2;
  } else if (c == 'u') {
    digits = 4;
  } else if (c == 'U') {
    digits = 8;
  } else if (c >= '0' && c <= '7') {
    first = i + 1, digits = 3, radix = 8;
  } else {
    return 0;
  }
  if (first + digits > value.size()) return 0;
  uint64_t cp = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int d = HexValue(value[first + k]);
    if (d < 0 || static_cast<uint32_t>(d) >= radix) return 0;
    cp = cp * radix + static_cast<uint32_t>(d);
  }
  if (cp == 0 || cp > 0x10FFFF || (radix == 8 && cp > 0xFF)) return 0;
  // Written as a Go rune: a surrogate becomes U+FFFD.
  PutUtf8(word, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : static_cast<uint32_t>(cp));
  return first + digits;
}

// The words of a value as the generator splits it: at blanks, tabs, line
// feeds and carriage returns; quotes group and are removed; with
// Escapes::Decoded a backslash starts a C escape, inside quotes too, else it
// is an ordinary character. An empty word ends the list, as in the
// generator's loop.
inline Got<std::vector<std::string>> GeneratorWords(std::string_view value, Escapes escapes) {
  auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  Got<std::vector<std::string>> got;
  std::size_t i = 0;
  while (true) {
    while (i < value.size() && separator(value[i])) ++i;
    if (i >= value.size()) break;
    std::string word;
    char quote = 0;
    while (i < value.size()) {
      const char c = value[i];
      if (c == '\\' && escapes == Escapes::Decoded) {
        const std::size_t next = DecodeEscape(value, i, word);
        if (next == 0) return {{}, "the generator refuses the escape in " + std::string(value)};
        i = next;
      } else if (quote != 0) {
        if (c == quote) {
          quote = 0;
        } else {
          word += c;
        }
        ++i;
      } else if (separator(c)) {
        break;
      } else if (c == '\'' || c == '"') {
        quote = c;
        ++i;
      } else {
        word += c;
        ++i;
      }
    }
    if (quote != 0 && escapes == Escapes::Names) {
      return {{}, "the generator drops the value with an unbalanced quote: " + std::string(value)};
    }
    if (word.empty()) break;
    got.value.push_back(std::move(word));
  }
  return got;
}

// An argument of the generated podman command as the service manager hands
// it on: "%%" and "$$" become "%" and "$"; any other "%" or "$" would be
// expanded. The generator writes U+0080 as "\x80", which the manager decodes
// to a lone byte; bytes that are not UTF-8 make the manager refuse the
// service; a lone ";" ends the command.
inline Got<std::string> ManagerArgument(std::string_view argument) {
  if (!IsUtf8(argument)) return Fault("the argument is not UTF-8: " + std::string(argument));
  if (argument.find("\xC2\x80") != std::string_view::npos) {
    return Fault("the argument holds U+0080: " + std::string(argument));
  }
  if (argument == ";") return Fault("the argument is a lone \";\"");
  std::string out;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    const char c = argument[i];
    if (c == '%' || c == '$') {
      if (i + 1 >= argument.size() || argument[i + 1] != c) {
        return Fault("the manager expands " + std::string(1, c) + " in " + std::string(argument));
      }
      ++i;
    }
    out += c;
  }
  return {out, ""};
}

inline bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Image=: a name ending in ".image" or ".build" names a Quadlet unit instead;
// without a name the generator makes no service.
inline Got<std::string> ImageValue(std::string_view value) {
  std::string image = Unquoted(value);
  if (image.empty()) return Fault("the generator needs an image");
  if (EndsWith(image, ".image") || EndsWith(image, ".build")) {
    return Fault("the generator takes " + image + " for a Quadlet unit");
  }
  return ManagerArgument(image);
}

// Volume=: with a source (SOURCE:TARGET...), an empty source is dropped, one
// that starts with "." is made absolute against the unit's folder, and one
// that ends in ".volume" names a Quadlet unit.
inline Got<std::string> VolumeValue(std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view source = value.substr(0, colon);
    if (source.empty() || source.front() == '.' || EndsWith(source, ".volume")) {
      return Fault("the generator rewrites the source of " + std::string(value));
    }
  }
  return ManagerArgument(value);
}

// Network=: a name (before the first ":") ending in ".network" or
// ".container" names a Quadlet unit.
inline Got<std::string> NetworkValue(std::string_view value) {
  const std::string_view name = value.substr(0, value.find(':'));
  if (EndsWith(name, ".network") || EndsWith(name, ".container")) {
    return Fault("the generator takes " + std::string(value) + " for a Quadlet unit");
  }
  return ManagerArgument(value);
}

// The words of every line, each through the manager.
inline Got<std::vector<std::string>> Arguments(const std::vector<std::string>& values,
                                               Escapes escapes) {
  Got<std::vector<std::string>> got;
  for (const auto& value : values) {
    Got<std::vector<std::string>> words = GeneratorWords(value, escapes);
    if (!words.ok()) return words;
    for (const auto& word : words.value) {
      Got<std::string> argument = ManagerArgument(word);
      if (!argument.ok()) return {{}, argument.problem};
      got.value.push_back(std::move(argument.value));
    }
  }
  return got;
}

// Environment= and Label=: NAME=value words, split at the first "=".
inline Got<std::vector<std::pair<std::string, std::string>>> Assignments(
    const std::vector<std::string>& values) {
  Got<std::vector<std::string>> arguments = Arguments(values, Escapes::Decoded);
  if (!arguments.ok()) return {{}, arguments.problem};
  Got<std::vector<std::pair<std::string, std::string>>> got;
  for (const auto& argument : arguments.value) {
    const std::size_t eq = argument.find('=');
    if (eq == std::string::npos) return {{}, "the generator skips the word " + argument};
    got.value.emplace_back(argument.substr(0, eq), argument.substr(eq + 1));
  }
  return got;
}

}  // namespace marvik::fuzz::reader
