// Splitting a command line into words, the way the Quadlet generator reads
// an Exec= line, so that one document runs the same arguments with and
// without systemd.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marvik::base {

// Length in bytes of the white-space character that starts at text[i]: ASCII
// white space (blank, tab, line feed, vertical tab, form feed, carriage
// return) or a Unicode space character (NEL, NBSP, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000); 0 when there is none.
std::size_t BlankLength(std::string_view text, std::size_t i);

struct Words {
  std::vector<std::string> words;
  // Empty on success, else why the text is not a command line, as a phrase
  // that follows "the value of <key>", e.g. "has an unbalanced quote".
  std::string error;
  bool ok() const { return error.empty(); }
};

// Words separated by runs of white space (every character BlankLength
// knows); single and double quotes group and are removed ('' gives an empty
// word); a backslash starts a C escape (\a \b \f \n \r \t \v \\ \" \' \s,
// \xHH, \ooo, \uHHHH, \UHHHHHHHH; the code point HH, ooo, ... is written in
// UTF-8), inside quotes too. A text without quotes and backslashes splits at
// white space only. Errors: an unbalanced quote, a trailing backslash, an
// unknown escape, an escape of a NUL byte, a NUL byte.
Words SplitWords(std::string_view text);

// The same rules with only blank, tab, line feed and carriage return as
// separators: the generator's own reading of a line.
Words SplitWordsAsGenerator(std::string_view text);

// SplitWords' error for text, without holding its words.
std::string WordsProblem(std::string_view text);

// The words of SplitWords (or of SplitWordsAsGenerator) one at a time, so
// that a long command line is never held as a list of words.
class WordReader {
 public:
  explicit WordReader(std::string_view text, bool asGenerator = false);
  // The next word; false at the end, or at an error, which error() then says.
  bool Next(std::string& word);
  // The same as a view, valid until the next call: into the text where the
  // word stands there as it is, which costs no copy.
  bool Next(std::string_view& word);
  const std::string& error() const { return error_; }

 private:
  std::string_view text_;
  std::size_t (*separator_)(std::string_view, std::size_t);
  std::size_t i_ = 0;
  std::string error_;
  std::string own_;     // a word with quotes or escapes, as Next(std::string_view&) read it
  bool plain_ = false;  // only visible ASCII but quotes and backslashes, blanks and tabs

  // Steps over separators; false at the end or after an error.
  bool SkipSeparators();
};

}  // namespace marvik::base
