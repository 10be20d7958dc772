/*
 * Splits a command line into words, honouring quotes and C escapes, with one of two sets of
 * separators. A WordReader keeps its place in i_; its constructor chooses the separator function
 * and finds out whether the text can be cut at blanks and tabs alone. If not, the view form of
 * Next returns a piece of the text where it can and else falls back on the string form, which
 * decodes. An error stays in error_ and ends the reading for good; Split then drops the words
 * collected so far.
 */
#include "base/words.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/text.h"

namespace marvik::base {
namespace {

// Has BlankLength's signature so that separator_ can point to either; a vertical tab or a Unicode
// space stays part of a word here.
std::size_t GeneratorBlankLength(std::string_view text, std::size_t i) {
  const char c = text[i];
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
}

// The generator writes its decoded escapes as runes: surrogates become U+FFFD.
void AppendRune(std::string& out, uint32_t cp) {
  AppendUtf8(out, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of digits in the given base, or -1 when one is not a digit.
int64_t Number(std::string_view digits, int base) {
  int64_t value = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    if (d < 0 || d >= base) return -1;
    // Eight hex digits, the most that Unescape passes, fit in int64_t, so the value neither
    // overflows nor meets -1.
    value = value * base + d;
  }
  return value;
}

// One decoded escape: its character(s) and the index after it, or an error.
struct Escape {
  std::string text;
  std::size_t end = 0;
  std::string error;
};

// Decodes the escape whose backslash is at text[i].
Escape Unescape(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size()) return {"", 0, "ends with a backslash"};
  const char c = text[i + 1];
  static constexpr std::string_view kNamed = "abfnrtvs\\\"'";
  static constexpr std::string_view kMeaning = "\a\b\f\n\r\t\v \\\"'";
  if (const std::size_t k = kNamed.find(c); k != std::string_view::npos) {
    // The two strings are matched by position: s is at index 7 of kNamed, its blank at index 7 of
    // kMeaning. A new escape must go into both at the same place.
    return {std::string(1, kMeaning[k]), i + 2, ""};
  }
  std::size_t digits = 0;
  int base = 16;
  uint32_t limit = 0x10FFFF;
  if (c == 'x') {
    digits = 2;
  } else if (c == 'u') {
    digits = 4;
  } else if (c == 'U') {
    digits = 8;
  } else if (c >= '0' && c <= '7') {
    digits = 3;
    base = 8;
    limit = 0xFF;
  }
  // An octal escape has no letter before its digits: those of \101 start at i + 1, those of \x41
  // at i + 2; both give A and end at i + 4.
  const std::size_t first = base == 8 ? i + 1 : i + 2;
  const bool complete = digits > 0 && first + digits <= text.size();
  const int64_t value = complete ? Number(text.substr(first, digits), base) : -1;
  // An unknown letter leaves digits at 0 and arrives here as -1, as do missing or wrong digits;
  // \400 is 256 and exceeds the octal limit.
  if (value < 0 || value > limit) {
    std::size_t length = 1;
    while (i + 1 + length < text.size() && (text[i + 1 + length] & 0xC0) == 0x80) ++length;
    return {"", 0,
            "contains an invalid escape sequence \\" + std::string(text.substr(i + 1, length))};
  }
  if (value == 0) return {"", 0, "contains an escape sequence of a NUL byte"};
  Escape escape{"", first + digits, ""};
  // The value is a code point, not a raw byte: \xe9 appends C3 A9.
  AppendRune(escape.text, static_cast<uint32_t>(value));
  return escape;
}

Words Split(WordReader reader) {
  Words result;
  std::string word;
  while (reader.Next(word)) result.words.push_back(std::move(word));
  if (!reader.error().empty()) return {{}, reader.error()};
  return result;
}

}  // namespace

std::size_t BlankLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && i + 1 < text.size() && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
  if ((c & 0xF0) != 0xE0 || i + 2 >= text.size()) return 0;
  const uint32_t cp = ((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
  const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                     cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? 3 : 0;
}

WordReader::WordReader(std::string_view text, bool asGenerator)
    : text_(text), separator_(asGenerator ? GeneratorBlankLength : BlankLength) {
  if (text.find('\0') != std::string_view::npos) error_ = "contains a NUL byte";
  // A NUL byte makes this false too, so the plain path in Next, which does not look at error_,
  // cannot hide that error.
  plain_ = std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || (c > ' ' && c <= '~' && c != '"' && c != '\'' && c != '\\');
  });
}

namespace {

// Neither reading separates at a visible ASCII character: most bytes need no
// closer look.
bool MaySeparate(char c) { return static_cast<unsigned char>(c) <= ' ' || (c & 0x80) != 0; }

// A visible ASCII character that is no quote and no backslash.
bool Ordinary(char c) { return !MaySeparate(c) && c != '"' && c != '\'' && c != '\\'; }

}  // namespace

bool WordReader::SkipSeparators() {
  if (!error_.empty()) return false;
  while (i_ < text_.size() && MaySeparate(text_[i_])) {
    // Blank and tab separate in both readings.
    const std::size_t blank = text_[i_] == ' ' || text_[i_] == '\t' ? 1 : separator_(text_, i_);
    if (blank == 0) break;
    i_ += blank;
  }
  return i_ < text_.size();
}

bool WordReader::Next(std::string_view& word) {
  if (plain_) {
    // Words are the runs between blanks and tabs.
    auto blank = [this](std::size_t i) { return text_[i] == ' ' || text_[i] == '\t'; };
    while (i_ < text_.size() && blank(i_)) ++i_;
    if (i_ >= text_.size()) return false;
    std::size_t end = i_ + 1;
    while (end < text_.size() && !blank(end)) ++end;
    word = text_.substr(i_, end - i_);
    i_ = end;
    return true;
  }
  if (!SkipSeparators()) return false;
  std::size_t end = i_;
  while (end < text_.size() && Ordinary(text_[end])) ++end;
  // A view will do only if the run is the whole word. In ab"c d" it stops at the quote; i_ has not
  // moved, so the string form reads the word again from its start.
  if (end > i_ &&
      (end == text_.size() || (MaySeparate(text_[end]) && separator_(text_, end) > 0))) {
    word = text_.substr(i_, end - i_);
    i_ = end;
    return true;
  }
  if (!Next(own_)) return false;
  word = own_;
  return true;
}

bool WordReader::Next(std::string& word) {
  word.clear();
  if (!SkipSeparators()) return false;
  char quote = 0;
  while (i_ < text_.size()) {
    const char c = text_[i_];
    // Tested before the quote state, so escapes work within single quotes too, and an escaped
    // quote neither opens nor closes.
    if (c == '\\') {
      Escape escape = Unescape(text_, i_);
      if (!escape.error.empty()) {
        error_ = std::move(escape.error);
        return false;
      }
      word += escape.text;
      i_ = escape.end;
    } else if (quote != 0) {
      // Inside quotes, blanks and the other kind of quote are ordinary text. Closing does not end
      // the word: a"b c"d is the one word ab cd.
      if (c != quote) word += c;
      if (c == quote) quote = 0;
      ++i_;
    } else if (MaySeparate(c) && separator_(text_, i_) > 0) {
      break;
    } else if (c == '\'' || c == '"') {
      quote = c;
      ++i_;
    } else {
      // A run of bytes that neither separate nor quote goes in at once.
      std::size_t end = i_ + 1;
      while (end < text_.size() && Ordinary(text_[end])) ++end;
      word.append(text_, i_, end - i_);
      i_ = end;
    }
  }
  if (quote != 0) {
    error_ = "has an unbalanced quote";
    return false;
  }
  // Also reached with word empty, for '': that is a word, not the end of the text.
  return true;
}

Words SplitWords(std::string_view text) { return Split(WordReader(text)); }

Words SplitWordsAsGenerator(std::string_view text) { return Split(WordReader(text, true)); }

// One search each: find_first_of tests every byte against the whole set.
constexpr char kSpecial[] = {'"', '\'', '\\', '\0'};

std::string WordsProblem(std::string_view text) {
  // Only quotes, backslashes and NUL bytes make errors.
  if (std::none_of(std::begin(kSpecial), std::end(kSpecial),
                   [&](char c) { return text.find(c) != std::string_view::npos; })) {
    return "";
  }
  WordReader reader(text);
  std::string word;
  while (reader.Next(word)) {
  }
  return reader.error();
}

}  // namespace marvik::base
