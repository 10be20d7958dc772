#include "quadlet/escape.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/words.h"

namespace marvik::quadlet {
namespace {

constexpr std::string_view kCannotHold = ", which a unit file line cannot hold";

// How the generator reads the value of a key.
enum class Reader {
  Single,   // the last line, leading and trailing blanks and double quotes trimmed
  Each,     // every line, the text as it is
  Word,     // every line split into words; quotes removed, escapes decoded
  Name,     // every line split into words; quotes removed, backslashes literal
  Command,  // the last line split into words like Word
  File,     // a unit file name, used by the generator itself
};

Reader ReaderOf(Key key) {
  switch (key) {
    case Key::PublishPort:
    case Key::Volume:
    case Key::Network:
      return Reader::Each;
    case Key::Secret:
      return Reader::Word;
    case Key::AddCapability:
      return Reader::Name;
    case Key::Exec:
      return Reader::Command;
    case Key::Pod:
      return Reader::File;
    case Key::ContainerName:
    case Key::Image:
    case Key::UserNS:
    case Key::PodName:
    case Key::HealthCmd:
    case Key::HealthInterval:
    case Key::HealthTimeout:
    case Key::HealthStartPeriod:
    case Key::HealthRetries:
      break;
  }
  return Reader::Single;
}

std::string_view KeyName(Key key) {
  static constexpr std::string_view kNames[] = {
      "ContainerName", "Image",     "UserNS",         "PodName",       "PublishPort",
      "Volume",        "Network",   "Secret",         "AddCapability", "Exec",
      "Pod",           "HealthCmd", "HealthInterval", "HealthTimeout", "HealthStartPeriod",
      "HealthRetries"};
  return kNames[static_cast<int>(key)];
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Whether text is UTF-8: no stray or missing continuation bytes, no
// over-long forms, surrogates or code points beyond U+10FFFF.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int length = c < 0x80             ? 1
                       : (c & 0xE0) == 0xC0 ? 2
                       : (c & 0xF0) == 0xE0 ? 3
                       : (c & 0xF8) == 0xF0 ? 4
                                            : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Why an argument of the generated podman command would not reach Podman
// unchanged, or "". The generator writes an argument with blanks, quotes or
// control characters (line breaks included) in double quotes with C escapes;
// then U+0080 arrives as U+FFFD, and bytes that are not UTF-8 make the
// manager refuse to load the service. The manager also reads a lone ";" as
// the end of the command and then refuses the service.
std::string ArgumentProblem(std::string_view argument) {
  if (argument.find('\0') != std::string_view::npos) {
    return "contains a NUL byte" + std::string(kCannotHold);
  }
  if (!IsUtf8(argument)) return "is not valid UTF-8" + std::string(kCannotHold);
  if (argument.find("\xC2\x80") != std::string_view::npos) {
    return "contains the character U+0080" + std::string(kCannotHold);
  }
  if (argument == ";") return "is a lone \";\"" + std::string(kCannotHold);
  return "";
}

// "%" and "$" doubled: the service manager reads "%%" as "%" and "$$" as "$"
// and expands every other "%x", "$NAME" and "${NAME}".
std::string Literal(std::string_view text, std::string out = "") {
  out.reserve(out.size() + text.size());
  for (char c : text) {
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  return out;
}

bool StartsWithBlank(std::string_view text) {
  return !text.empty() && base::BlankLength(text, 0) > 0;
}

bool EndsWithBlank(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (base::BlankLength(text, text.size() - length) == length) return true;
  }
  return false;
}

// The generator trims a line's blanks and joins a line that ends with a
// backslash to the next one.
bool LineKeepsEnds(std::string_view text) {
  return !StartsWithBlank(text) && !EndsWithBlank(text) && (text.empty() || text.back() != '\\');
}

// text with C escapes for backslashes, double quotes and control characters;
// outside quotes also for blanks ("\\s") and single quotes.
std::string CEscaped(std::string_view text, bool outsideQuotes) {
  static constexpr std::string_view kNamed = "\\\"\a\b\t\n\v\f\r '";
  static constexpr std::string_view kLetter = "\\\"abtnvfrs'";
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t named = outsideQuotes ? kNamed.size() : kNamed.size() - 2;
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (const std::size_t k = kNamed.substr(0, named).find(ch); k != std::string_view::npos) {
      out += '\\';
      out += kLetter[k];
    } else if (IsControl(c)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// One word for a reader that removes quotes and decodes C escapes.
std::string QuotedWord(std::string_view word) {
  bool plain = !word.empty();
  for (std::size_t i = 0; i < word.size() && plain; ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    plain = !IsControl(c) && c != ' ' && c != '"' && c != '\'' && c != '\\' &&
            base::BlankLength(word, i) == 0;
  }
  return plain ? std::string(word) : "\"" + CEscaped(word, false) + "\"";
}

// One word for a reader that removes quotes but keeps backslashes: runs
// without a single quote go in single quotes, the others in double quotes.
std::string QuotedName(std::string_view name) {
  bool plain = LineKeepsEnds(name);
  for (char c : name) plain = plain && c != ' ' && c != '\t' && c != '"' && c != '\'';
  if (plain) return std::string(name);
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const char quote = name[i] == '\'' ? '"' : '\'';
    std::size_t end = name.find(quote, i);
    if (end == std::string_view::npos) end = name.size();
    out += quote;
    out.append(name.substr(i, end - i));
    out += quote;
    i = end;
  }
  return out;
}

// Why a word of a command cannot stand in an Exec= line, or "". An argument
// already known sound needs only the checks of its own.
std::string CommandWordProblem(std::string_view word, bool knownSound) {
  if (word.empty()) return "contains an empty word" + std::string(kCannotHold);
  if (word == ";") return "contains a lone \";\" word" + std::string(kCannotHold);
  std::string problem = knownSound ? "" : ArgumentProblem(word);
  return problem.empty() ? "" : "has a word that " + problem;
}

// Whether both readings take command as the runs between blanks and tabs:
// no quote, no backslash, no other white space.
bool PlainCommand(std::string_view command) {
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '"' || c == '\'' || c == '\\') return false;
    const bool visibleAscii = c > ' ' && (c & 0x80) == 0;
    if (!visibleAscii && c != ' ' && c != '\t' && base::BlankLength(command, i) > 0) return false;
  }
  return true;
}

// A plain command's words are slices of it, and the generator reads the
// same words from its own text.
Line PlainCommandLine(std::string_view command, bool withText) {
  auto blank = [&](std::size_t i) { return command[i] == ' ' || command[i] == '\t'; };
  // What ArgumentProblem finds in a word it finds in the whole text, which
  // splits only at ASCII: when the whole passes, only a lone ";" is left.
  const bool sound = ArgumentProblem(command).empty();
  for (std::size_t i = 0; i < command.size();) {
    if (blank(i)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < command.size() && !blank(end)) ++end;
    std::string problem = CommandWordProblem(command.substr(i, end - i), sound);
    if (!problem.empty()) return {"", problem};
    i = end;
  }
  return {withText ? Literal(command, "Exec=") : "", ""};
}

// The words are read one at a time, again for each pass, so that a long
// command line is never held as a list of words.
Line CommandLine(std::string_view command, bool withText) {
  if (PlainCommand(command)) return PlainCommandLine(command, withText);
  if (std::string problem = base::WordsProblem(command); !problem.empty()) return {"", problem};
  base::WordReader words(command);
  std::string word;
  while (words.Next(word)) {
    std::string problem = CommandWordProblem(word, false);
    if (!problem.empty()) return {"", problem};
  }
  if (!withText) return {"", ""};
  // The document's own text, when the generator reads the same words from
  // it; else the words written anew (blanks that only marvik separates at,
  // escapes that give "%" or "$", a trailing backslash).
  std::string line = Literal(command);
  std::string_view kept = line;
  // Leading: only ASCII white space; trailing: Unicode spaces too.
  while (!kept.empty() && (kept.front() == ' ' || (kept.front() >= '\t' && kept.front() <= '\r'))) {
    kept.remove_prefix(1);
  }
  while (EndsWithBlank(kept)) {
    std::size_t length = 1;
    while (base::BlankLength(kept, kept.size() - length) != length) ++length;
    kept.remove_suffix(length);
  }
  // A trailing backslash would continue the line.
  bool same = kept.empty() || kept.back() != '\\';
  base::WordReader read(kept, true);
  base::WordReader expected(command);
  std::string got;
  while (same) {
    const bool more = expected.Next(word);
    if (read.Next(got) != more) same = false;
    if (!more) break;
    same = same && got == Literal(word);
  }
  if (same && read.error().empty()) return {"Exec=" + line, ""};
  line.clear();
  base::WordReader again(command);
  while (again.Next(word)) line += (line.empty() ? "" : " ") + QuotedWord(Literal(word));
  return {"Exec=" + line, ""};
}

}  // namespace

std::string LineProblem(std::string_view text) {
  if (text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos) {
    return "contains a line break" + std::string(kCannotHold);
  }
  if (text.find('\0') != std::string_view::npos)
    return "contains a NUL byte" + std::string(kCannotHold);
  return "";
}

Line UnitLine(Key key, std::string_view value) {
  const std::string prefix = std::string(KeyName(key)) + "=";
  const Reader reader = ReaderOf(key);
  if (std::string problem = LineProblem(value); !problem.empty()) return {"", problem};
  if (reader == Reader::Command) return CommandLine(value, true);
  std::string problem = ArgumentProblem(value);
  if (!problem.empty()) return {"", problem};
  const std::string literal = Literal(value);
  switch (reader) {
    case Reader::Single:
      if (!value.empty() && (value.front() == '"' || value.back() == '"')) {
        return {"", "starts or ends with a double quote" + std::string(kCannotHold)};
      }
      // Enclosing double quotes keep blanks at the ends and a final backslash.
      if (!LineKeepsEnds(value)) return {prefix + "\"" + literal + "\"", ""};
      return {prefix + literal, ""};
    case Reader::Each:
      if (value.empty()) return {"", "is empty" + std::string(kCannotHold)};
      if (!LineKeepsEnds(value)) {
        return {"", "starts or ends with white space or ends with a backslash" +
                        std::string(kCannotHold)};
      }
      return {prefix + literal, ""};
    case Reader::Word:
      if (value.empty()) return {"", "is empty" + std::string(kCannotHold)};
      return {prefix + QuotedWord(literal), ""};
    case Reader::Name:
      if (value.empty()) return {"", "is empty" + std::string(kCannotHold)};
      return {prefix + QuotedName(literal), ""};
    case Reader::File:
      if (literal != value || !LineKeepsEnds(value) || value.find('"') != std::string_view::npos) {
        return {"", "contains characters that a unit file name cannot hold"};
      }
      return {prefix + std::string(value), ""};
    case Reader::Command:
      break;
  }
  return {prefix + literal, ""};
}

std::string UnitLineProblem(Key key, std::string_view value) {
  if (ReaderOf(key) != Reader::Command) return UnitLine(key, value).error;
  if (std::string problem = LineProblem(value); !problem.empty()) return problem;
  return CommandLine(value, false).error;
}

std::string AssignmentProblem(std::string_view name, std::string_view value) {
  // Visible ASCII alone is never a problem, and the common case costs no copy.
  auto visible = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
  };
  if (visible(name) && visible(value)) return "";
  const std::string assignment = std::string(name) + "=" + std::string(value);
  std::string problem = LineProblem(assignment);
  if (problem.empty()) problem = ArgumentProblem(assignment);
  return problem;
}

Line AssignmentLine(std::string_view key, std::string_view name, std::string_view value) {
  if (std::string problem = AssignmentProblem(name, value); !problem.empty()) return {"", problem};
  // The name stands outside the quotes.
  std::string line = std::string(key) + "=" + CEscaped(Literal(name), true) + "='";
  line.reserve(line.size() + value.size() + value.size() / 8 + 1);
  for (std::size_t at = 0; at < value.size();) {
    const std::size_t special = std::min(value.find_first_of("%$\\'", at), value.size());
    line.append(value, at, special - at);
    if (special == value.size()) break;
    const char ch = value[special];
    line += ch == '%' || ch == '$' ? ch : '\\';
    line += ch;
    at = special + 1;
  }
  return {line + "'", ""};
}

}  // namespace marvik::quadlet
