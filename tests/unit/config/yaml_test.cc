#include "config/yaml.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>

#include "alias_bomb.h"

namespace marvik::config {
namespace {

const Value& At(const ParsedYaml& parsed, const std::string& key) {
  const Value* node = parsed.root.Find(key);
  EXPECT_NE(node, nullptr) << key;
  static const Value none;
  return node != nullptr ? *node : none;
}

TEST(ParseYaml, ScalarsKeepTheirTextAsWrittenAndOnlyNullIsEmpty) {
  const std::string digits(30000, '7');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v: hello", "hello"},
      {"v: 'hello'", "hello"},
      {"v: 0080", "0080"},
      {"v: \"0080\"", "0080"},
      {"v: +12", "+12"},
      {"v: 0x1F", "0x1F"},
      {"v: 0o17", "0o17"},
      {"v: True", "True"},
      {"v: FALSE", "FALSE"},
      {"v: 1.10", "1.10"},
      {"v: 1e3", "1e3"},
      {"v: .inf", ".inf"},
      {"v: 12345678901234567890", "12345678901234567890"},
      {"v: " + digits, digits},
      {"v: 'null'", "null"},
      {"v: !!str 5", "5"},
      {"v: 9:90", "9:90"},
  };
  for (const auto& [yaml, want] : cases) {
    base::Expected<ParsedYaml> parsed = ParseYaml(yaml);
    ASSERT_TRUE(parsed) << yaml << ": " << parsed.error();
    EXPECT_EQ(At(*parsed, "v").kind, Kind::Text) << yaml;
    EXPECT_EQ(At(*parsed, "v").text, want) << yaml.substr(0, 40);
  }
  for (const char* yaml : {"v: ~", "v: null", "v: Null", "v: NULL", "v:"}) {
    base::Expected<ParsedYaml> parsed = ParseYaml(yaml);
    ASSERT_TRUE(parsed) << yaml;
    EXPECT_EQ(At(*parsed, "v").kind, Kind::Null) << yaml;
    EXPECT_EQ(At(*parsed, "v").text, "") << yaml;
  }
}

TEST(ParseYaml, NodesKnowTheirPlace) {
  base::Expected<ParsedYaml> parsed = ParseYaml("a:\n  b: [x, 'y']\n");
  ASSERT_TRUE(parsed);
  const Value& b = At(*parsed, "a").Entries().at(0).value;
  EXPECT_EQ(std::pair(b.line, b.column), std::pair(2, 6));
  EXPECT_EQ(std::pair(b.Items().at(1).line, b.Items().at(1).column), std::pair(2, 10));
}

TEST(ParseYaml, ColumnsCountBytesAndEveryLineBreakCounts) {
  // A byte order mark first, a two-byte letter, CR LF.
  base::Expected<ParsedYaml> parsed = ParseYaml("\xEF\xBB\xBFk\xC3\xA9: [x, y]\r\nb: z\n");
  ASSERT_TRUE(parsed) << parsed.error();
  const Value& list = parsed->root.Entries().at(0).value;
  EXPECT_EQ(std::pair(list.Items().at(1).line, list.Items().at(1).column), std::pair(1, 10));
  EXPECT_EQ(std::pair(At(*parsed, "b").line, At(*parsed, "b").column), std::pair(2, 4));

  // text | the error, at the byte it names
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a: b\nc: d \xFF\n", "yaml: line 2, column 6: invalid leading UTF-8 octet"},
      {"\xC3\xA9: [x\n", "yaml: line 2, column 1: did not find expected ',' or ']'"},
      {"a: *x\n", "yaml: line 1, column 4: alias *x refers to no anchor before it"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseYaml(text).error(), want) << text;
}

TEST(ParseYaml, ControlAndSeparatorCharactersAreTakenAsWritten) {
  // DEL, C1 (NEL among them), LS, PS and C0 controls, raw in the text, in
  // each style of scalar and in a key; an escape that spells a private-use
  // character keeps it.
  const std::string raw = "a\x7F\xC2\x81\xC2\x85\xC2\x9F\xE2\x80\xA8\xE2\x80\xA9\x1B\x01b";
  // They reach the parser as letters or digits the text does not hold, or,
  // when it holds them all, as private-use characters.
  std::string alnum;
  for (char c = '0'; c <= 'z'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) alnum += c;
  }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v: \"" + raw + "\"\n", raw},
      {"v: '" + raw + "'\n", raw},
      {"v: " + raw + "\n", raw},
      // Escapes that spell a stand-in keep what they spell.
      {"v: \"\\uE000\x7F\\uE040\xEE\x80\x80\"\n", "\xEE\x80\x80\x7F\xEE\x81\x80\xEE\x80\x80"},
      {"# 0123456789\nv: \"\\x41\x7F\\u0042\x01\\U00000043\x02\"\n",
       "A\x7F"
       "B\x01"
       "C\x02"},
  };
  for (const std::string& all : {std::string(), "# " + alnum + "\n"}) {
    for (const auto& [text, want] : cases) {
      base::Expected<ParsedYaml> parsed = ParseYaml(all + text);
      ASSERT_TRUE(parsed) << all + text << ": " << parsed.error();
      EXPECT_EQ(At(*parsed, "v").text, want) << all + text;
    }
  }
  // Stand-ins that would spell "null" leave the value a text: with only l, n
  // and u free, \x01 \x02 \x03 come to the parser as l, n and u.
  std::string most;
  for (char c : alnum) {
    if (c != 'l' && c != 'n' && c != 'u') most += c;
  }
  base::Expected<ParsedYaml> spelled = ParseYaml("# " + most + "\nv: \x02\x03\x01\x01\n");
  ASSERT_TRUE(spelled) << spelled.error();
  EXPECT_EQ(At(*spelled, "v").kind, Kind::Text);
  EXPECT_EQ(At(*spelled, "v").text, "\x02\x03\x01\x01");
  base::Expected<ParsedYaml> key = ParseYaml("k\x7F: [x, y]\nw: \xC2\x85\n");
  ASSERT_TRUE(key) << key.error();
  const Value& list = key->root.Entries().at(0).value;
  EXPECT_EQ(key->root.Entries().at(0).key.text, "k\x7F");
  EXPECT_EQ(std::pair(list.Items().at(1).line, list.Items().at(1).column), std::pair(1, 9));
  EXPECT_EQ(At(*key, "w").text, "\xC2\x85");
  // A reader error is placed in the text, whatever the stand-ins before it.
  for (const std::string& all : {std::string(), "# " + alnum + "\n"}) {
    for (const char* before : {"\x7F", "\x01\xC2\x81", "\xE2\x80\xA8\x1B"}) {
      const std::string line = all.empty() ? "2" : "3";
      EXPECT_EQ(ParseYaml(all + "a: " + before + "\nb: c \xFF\n").error(),
                "yaml: line " + line + ", column 6: invalid leading UTF-8 octet")
          << all + before;
    }
  }
  // The parser reads its input in pieces of 16 KiB: stand-ins that cross
  // from one piece to the next arrive whole, at every offset.
  for (const std::string& all : {std::string(), "# " + alnum + "\n"}) {
    for (size_t before = 16370; before < 16390; ++before) {
      const std::string value = std::string(before, 'x') + std::string(7, '\x7F') + "\xC2\x85y";
      base::Expected<ParsedYaml> parsed = ParseYaml(all + "v: \"" + value + "\"\nw: \x7F\n");
      ASSERT_TRUE(parsed) << before << ": " << parsed.error();
      EXPECT_EQ(At(*parsed, "v").text, value) << before;
      EXPECT_EQ(At(*parsed, "w").column, 4);
    }
  }
}

TEST(ParseYaml, LargeScalarsAreTheirTextInEveryStyle) {
  // Above 64 KiB a scalar that stands as it is in the text is taken from
  // there; the others from the parser, as every small one.
  const std::string a(70000, 'a');
  std::vector<std::pair<std::string, std::string>> cases = {
      {"v: " + a + "\n", a},
      {"v: \"" + a + "\"\n", a},
      {"v: '" + a + "'\n", a},
      {"v: \"" + a + "\\tb\"\n", a + "\tb"},
      {"v: '" + a + "''b'\n", a + "'b"},
      {"v: " + a + "\n  b\n", a + " b"},
      {"v: \"" + a + "\n  b\"\n", a + " b"},
      {"v: |\n  " + a + "\n", a + "\n"},
      {"v: " + a + "\x7F\n", a + "\x7F"},
  };
  // A rewritten value over several megabytes, told apart line by line.
  std::string block = "v: |\n";
  std::string lines;
  for (int i = 0; i < 300000; ++i) {
    block += "  line " + std::to_string(i) + "\n";
    lines += "line " + std::to_string(i) + "\n";
  }
  cases.emplace_back(block, lines);
  for (const auto& [text, want] : cases) {
    base::Expected<ParsedYaml> parsed = ParseYaml(text + "w: x\n");
    ASSERT_TRUE(parsed) << text.substr(0, 12) << ": " << parsed.error();
    EXPECT_EQ(At(*parsed, "v").text, want) << text.substr(0, 12);
    EXPECT_EQ(At(*parsed, "w").column, 4) << text.substr(0, 12);
  }
}

TEST(ParseYaml, RejectsDuplicateKeysAtAnyDepthWithTheirPlace) {
  EXPECT_EQ(ParseYaml("a: 1\na: 2\n").error(),
            "yaml: line 2, column 1: mapping key \"a\" already defined at line 1");
  EXPECT_FALSE(ParseYaml("c:\n  env:\n    K: 1\n    K: 2\n"));
  // Of several repeated keys, the first repeat in the document is named.
  EXPECT_EQ(ParseYaml("b: 1\na: 1\nc: 0\na: 2\nb: 2\na: 3\n").error(),
            "yaml: line 4, column 1: mapping key \"a\" already defined at line 2");
  EXPECT_TRUE(ParseYaml("a:\n  k: 1\nb:\n  k: 2\n"));
  EXPECT_TRUE(std::regex_match(ParseYaml("a: [unclosed\n").error(),
                               std::regex("yaml: line [0-9]+, column [0-9]+: .+")));
}

TEST(ParseYaml, AliasesAreCopiedWithinABudgetAndNeverCycle) {
  base::Expected<ParsedYaml> parsed = ParseYaml("a: &x [1, 2]\nb: [*x, *x]\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(At(*parsed, "b").Items().at(1).Items().at(1).text, "2");
  // An anchor used again names the later node.
  parsed = ParseYaml("a: &x [1]\nb: &x [2]\nc: *x\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(At(*parsed, "c").Items().at(0).text, "2");

  EXPECT_EQ(ParseYaml("a: &x [*x]\n").error(),
            "yaml: line 1, column 8: alias *x refers to a node that contains it");
  EXPECT_EQ(ParseYaml("a: &x {b: *x}\n").error(),
            "yaml: line 1, column 11: alias *x refers to a node that contains it");

  const std::string bomb = AliasBomb();
  EXPECT_TRUE(std::regex_match(
      ParseYaml(bomb).error(),
      std::regex("yaml: line [0-9]+, column [0-9]+: the document expands to more than [0-9]+ "
                 "nodes through its aliases")))
      << ParseYaml(bomb).error();
}

TEST(ParseYaml, NodesAreBoundedWhereTheLimitIsCrossed) {
  // The root mapping, its key and its list: three nodes besides the items.
  auto list = [](size_t items) {
    std::string text = "a: [";
    for (size_t i = 0; i < items; ++i) text += i == 0 ? "x" : ",x";
    return text + "]\n";
  };
  EXPECT_TRUE(ParseYaml(list(kMaxNodes - 3)));
  EXPECT_EQ(ParseYaml(list(kMaxNodes - 2)).error(),
            "yaml: line 1, column " + std::to_string(4 + 2 * (kMaxNodes - 3) + 1) +
                ": the document has more than 200000 nodes");
  // Copies through aliases count, and keep the aliases' message.
  std::string copies = "a: &a [" + list(999).substr(4, 1997) + "]\nb: [";
  for (int i = 0; i < 250; ++i) copies += i == 0 ? "*a" : ",*a";
  EXPECT_TRUE(std::regex_match(ParseYaml(copies + "]\n").error(),
                               std::regex("yaml: line 2, column [0-9]+: the document expands to "
                                          "more than [0-9]+ nodes through its aliases")));
}

TEST(ParseYaml, NestingIsBoundedEvenThroughAliases) {
  // The root mapping and 63 lists: 64 levels.
  const std::string deep = "a: &a " + std::string(63, '[') + std::string(63, ']') + "\n";
  EXPECT_TRUE(ParseYaml(deep));
  EXPECT_EQ(ParseYaml("a: " + std::string(64, '[') + std::string(64, ']')).error(),
            "yaml: line 1, column 67: the document nests deeper than 64 levels");
  EXPECT_EQ(ParseYaml(deep + "b: " + std::string(2, '[') + "*a" + std::string(2, ']')).error(),
            "yaml: line 2, column 6: the document nests deeper than 64 levels");
  // Block collections count as well.
  std::string block;
  for (int i = 0; i < 70; ++i) block += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  EXPECT_EQ(ParseYaml(block).error(),
            "yaml: line 65, column 65: the document nests deeper than 64 levels");
}

TEST(ParseYaml, DeepFlowNestingIsRefusedWhereTheParserReachesIt) {
  // Unclosed, as a hostile text would be: refused at the 65th bracket, long
  // before the rest is read. (Read whole, it would cost hundreds of MB.)
  std::string hostile;
  for (int i = 0; i < 200000; ++i) hostile += "[{a: ";
  EXPECT_EQ(ParseYaml(hostile).error(),
            "yaml: line 1, column 161: the document nests deeper than 64 levels");
  EXPECT_EQ(ParseYaml("x:\n  - y: " + std::string(100000, '{')).error(),
            "yaml: line 2, column 69: the document nests deeper than 64 levels");

  // Brackets that are no collection's: in quotes, comments, block scalars,
  // plain scalars and the lines that continue them, tags.
  const std::string many(70, '[');
  // text | the value of key "v" after parsing
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v: \"" + many + "\"\n", many},
      {"v: '" + many + "''x'\n", many + "'x"},
      {"v: \"a\\\"" + many + "\"\n", "a\"" + many},
      {"v: x # " + many + "\n", "x"},
      {"# " + many + "\nv: x\n", "x"},
      {"v: |\n  " + many + "\n  \"\nw: x\n", many + "\n\"\n"},
      {"v: >-\n\n    " + many + "\n    '\nw: x\n", "\n" + many + " '"},
      {"v: a" + many + "\n", "a" + many},
      {"v: a\n  " + many + "\n", "a " + many},
      {"v: [\"" + many + "\", '" + many + "']\n", ""},
      {"- v: |\n   " + many + "\n  w: x\n", ""},
  };
  for (const auto& [text, want] : cases) {
    base::Expected<ParsedYaml> parsed = ParseYaml(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    if (!want.empty()) {
      EXPECT_EQ(At(*parsed, "v").text, want) << text;
    }
  }
}

TEST(ParseYaml, NulBytesAndFurtherDocuments) {
  EXPECT_EQ(ParseYaml(std::string("a: 1\nb: x\0y\n", 12)).error(),
            "yaml: line 2, column 5: the document contains a NUL byte");
  base::Expected<ParsedYaml> escaped = ParseYaml("a: \"x\\0y\"\n");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(At(*escaped, "a").text, std::string("x\0y", 3));

  EXPECT_EQ(ParseYaml("a: 1\n---\nb: [\n")->furtherLine, 0) << "not looked at by default";
  EXPECT_EQ(ParseYaml("a: 1\n---\nb: 2\n", FurtherDocuments::Look)->furtherLine, 2);
  EXPECT_EQ(ParseYaml("a: 1\n", FurtherDocuments::Look)->furtherLine, 0);
  EXPECT_FALSE(ParseYaml("a: 1\n---\nb: [\n", FurtherDocuments::Look));
}

}  // namespace
}  // namespace marvik::config
