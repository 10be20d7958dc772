/*
 * Ties the table of rules to the errors that the config code really produces. One test checks the
 * table itself; the other makes reading, parsing and substitution fail on real input and hands
 * each error text to RuleOfReadError, whose second argument tells whether variables had been
 * filled in.
 */
#include "config/rules.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "alias_bomb.h"
#include "config/document.h"
#include "config/substitution.h"

namespace marvik::config {
namespace {

TEST(Rules, IdsAreUniqueKebabCaseWithOneLineOfTextEach) {
  // Lowercase letters only, in parts joined by single hyphens; an id with a digit would fail.
  const std::regex kebab("[a-z]+(-[a-z]+)*");
  std::set<std::string_view> ids;
  for (const RuleInfo& rule : Rules()) {
    EXPECT_TRUE(std::regex_match(std::string(rule.id), kebab)) << rule.id;
    EXPECT_TRUE(ids.insert(rule.id).second) << "twice: " << rule.id;
    for (std::string_view text : {rule.summary, rule.help}) {
      EXPECT_FALSE(text.empty()) << rule.id;
      EXPECT_EQ(text.find('\n'), std::string_view::npos) << rule.id;
    }
    // Compares addresses: Describe must return the table's own entry, so two entries cannot share
    // one rule.
    EXPECT_EQ(&Describe(rule.rule), &rule);
  }
}

// The rule of each error that reading a document can end with, made by the
// code that reads it: a changed error text shows here.
TEST(RuleOfReadError, EachReadParseAndSubstitutionError) {
  const std::string folder = testing::TempDir() + "rules-test";
  std::filesystem::create_directories(folder);
  const std::string large = folder + "/large.yaml";
  {
    const int fd = ::open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Gives the file its length without writing 16 MiB; one byte over the limit is enough.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxDocumentBytes + 1)), 0);
    ::close(fd);
  }
  for (const auto& [path, want] :
       {std::pair{folder + "/missing.yaml", Rule::UnreadableFile},
        std::pair{folder, Rule::UnreadableFile}, std::pair{large, Rule::TooLarge}}) {
    base::Expected<std::string> text = ReadDocument(path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(RuleOfReadError(text.error(), false), want) << text.error();
  }

  const std::string bomb = AliasBomb();
  // One x and then kMaxNodes more make a list whose items alone exceed the node limit.
  std::string many = "a: [x";
  for (size_t i = 0; i < kMaxNodes; ++i) many += ",x";
  many += "]\n";
  std::string block;
  // Each key is indented one space deeper than the last, which nests 70 mappings where 64 levels
  // are allowed. The case with 70 open brackets is never closed either, but the depth must be
  // reported, not the syntax.
  for (int i = 0; i < 70; ++i) block += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  const std::pair<std::string, Rule> parsed[] = {
      {"a: [unclosed\n", Rule::YamlSyntax},
      {"a: b: c\n", Rule::YamlSyntax},
      {"a: 1\na: 2\n", Rule::DuplicateKey},
      // The parser's words are read after the place, not anywhere in the key.
      {"\"x: the document nests deeper than 64 levels\": 1\n"
       "\"x: the document nests deeper than 64 levels\": 2\n",
       Rule::DuplicateKey},
      {"a: &x [*x]\n", Rule::AliasCycle},
      {"a: " + std::string(70, '['), Rule::TooDeep},
      {block, Rule::TooDeep},
      {bomb, Rule::TooLarge},
      {many, Rule::TooLarge},
      {std::string("a: b\0c\n", 7), Rule::NulByte},
      {"- a\n", Rule::WrongKind},
      {"plain text\n", Rule::WrongKind},
  };
  for (const auto& [text, want] : parsed) {
    base::Expected<Document> document = ParseDocument(text, FurtherDocuments::Look);
    ASSERT_FALSE(document) << text;
    EXPECT_EQ(RuleOfReadError(document.error(), false), want) << document.error();
  }

  // After substitution: a value that breaks the document is the variable's
  // fault; the bounds keep their own rules.
  const std::string text = "containers:\n  web:\n    image: {v}\n    env: {A: x, B: y}\n";
  // The second value adds another image key. In a plain parse that is a DuplicateKey, but after
  // substitution it counts as VarBreaksYaml. The last value fills the size limit by itself, so the
  // text around it goes over.
  const std::pair<std::string, Rule> values[] = {
      {"[x", Rule::VarBreaksYaml},
      {"x\n    image: y", Rule::VarBreaksYaml},
      {std::string(70, '['), Rule::TooDeep},
      {std::string(kMaxDocumentBytes, 'x'), Rule::TooLarge},
  };
  for (const auto& [value, want] : values) {
    base::Expected<Document> document = SubstituteConfigVariables(text, {{"v", value}});
    // Shows only the start of the value, as one of them is 16 MiB long.
    ASSERT_FALSE(document) << value.substr(0, 40);
    EXPECT_EQ(RuleOfReadError(document.error(), true), want) << document.error();
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace marvik::config
