#include "base/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvik::base {
namespace {

using List = std::vector<std::string>;

struct SplitCase {
  std::string text;
  List words;
};

// The words as views read them, which must be the words SplitWords reads.
Words ViewedWords(const std::string& text) {
  WordReader reader(text);
  Words result;
  std::string_view word;
  while (reader.Next(word)) result.words.emplace_back(word);
  if (!reader.error().empty()) return {{}, reader.error()};
  return result;
}

TEST(SplitWords, WordsOfCommandLines) {
  const SplitCase cases[] = {
      // Without quotes and backslashes: runs of white space separate, Unicode spaces included.
      {"", {}},
      {" \t ", {}},
      {"  httpd -f   -p\t8080 ", {"httpd", "-f", "-p", "8080"}},
      {"a\u00A0b\u2003c\vd\fe\u0085f\u3000g\nh\ri", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
      {"$HOME ${HOME} $$ 50%d %% # ; = grüße",
       {"$HOME", "${HOME}", "$$", "50%d", "%%", "#", ";", "=", "grüße"}},
      // Quotes group and are removed, anywhere in a word.
      {"sh -c 'echo hi > /tmp/x; sleep 1000'", {"sh", "-c", "echo hi > /tmp/x; sleep 1000"}},
      {"a'b c'd \"e f\"g", {"ab cd", "e fg"}},
      {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
      {"a '' \"\" b", {"a", "", "", "b"}},
      {"'a\u00A0b'", {"a\u00A0b"}},
      // Backslash escapes, inside quotes too.
      {"C:\\\\temp\\\\new", {"C:\\temp\\new"}},
      {"'it\\'s' \"a\\\"b\" a\\sb x\\ty", {"it's", "a\"b", "a b", "x\ty"}},
      {"\\a\\b\\f\\n\\r\\v", {"\a\b\f\n\r\v"}},
      {"\\x41\\101\\u00e9\\U0001F600", {"AAé\U0001F600"}},
      // Escaped code points are written in UTF-8, as the generator writes them.
      {"\\xe9 \\351 \\uD800", {"é", "é", "\uFFFD"}},
  };
  for (const auto& c : cases) {
    Words split = SplitWords(c.text);
    EXPECT_TRUE(split.ok()) << c.text << ": " << split.error;
    EXPECT_EQ(split.words, c.words) << c.text;
    EXPECT_EQ(ViewedWords(c.text).words, c.words) << c.text;
  }
}

TEST(SplitWords, RejectsWhatTheGeneratorCannotRead) {
  const std::pair<std::string, std::string> cases[] = {
      {"sh -c 'echo hi", "has an unbalanced quote"},
      {"a \"b c", "has an unbalanced quote"},
      {"a 'b\"", "has an unbalanced quote"},
      {"echo a\\", "ends with a backslash"},
      {"'a\\", "ends with a backslash"},
      {"find . -exec rm {} \\;", "contains an invalid escape sequence \\;"},
      {"a\\ b", "contains an invalid escape sequence \\ "},
      {"\\d", "contains an invalid escape sequence \\d"},
      {"\\é", "contains an invalid escape sequence \\é"},
      {"\\x4", "contains an invalid escape sequence \\x"},
      {"\\x4g", "contains an invalid escape sequence \\x"},
      {"\\400", "contains an invalid escape sequence \\4"},
      {"\\08", "contains an invalid escape sequence \\0"},
      {"\\U00110000", "contains an invalid escape sequence \\U"},
      {"a\\x00", "contains an escape sequence of a NUL byte"},
      {"\\000", "contains an escape sequence of a NUL byte"},
      {"'\\u0000'", "contains an escape sequence of a NUL byte"},
      {std::string("a\0b", 3), "contains a NUL byte"},
  };
  for (const auto& [text, error] : cases) {
    Words split = SplitWords(text);
    EXPECT_EQ(split.error, error) << text;
    EXPECT_TRUE(split.words.empty()) << text;
    EXPECT_EQ(ViewedWords(text).error, error) << text;
  }
}

TEST(SplitWordsAsGenerator, SeparatesOnlyAtBlankTabAndLineBreaks) {
  EXPECT_EQ(SplitWordsAsGenerator("a\u00A0b c\vd e\tf\ng\rh").words,
            (List{"a\u00A0b", "c\vd", "e", "f", "g", "h"}));
  EXPECT_EQ(SplitWordsAsGenerator("'x y' \\s").words, (List{"x y", " "}));
}

}  // namespace
}  // namespace marvik::base
