#include "config/yaml.h"

#include <gtest/gtest.h>

#include <regex>

namespace marvik::config {
namespace {

TEST(ScalarText, ResolvesPlainScalarsByTheCoreSchemaAndKeepsQuotedOnes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v: hello", "hello"}, {"v: 'hello'", "hello"}, {"v: 8080", "8080"}, {"v: '8080'", "8080"},
      {"v: 0080", "80"},     {"v: \"0080\"", "0080"}, {"v: +12", "12"},    {"v: -7", "-7"},
      {"v: 0x1F", "31"},     {"v: 0o17", "15"},       {"v: True", "true"}, {"v: FALSE", "false"},
      {"v: 'True'", "True"}, {"v: yes", "yes"},       {"v: 1.5", "1.5"},   {"v: 1e3", "1000"},
      {"v: ~", ""},          {"v: null", ""},         {"v:", ""},          {"v: 'null'", "null"},
      {"v: 12abc", "12abc"}, {"v: 9:90", "9:90"},
  };
  for (const auto& [yaml, want] : cases) {
    base::Expected<YAML::Node> root = ParseYaml(yaml);
    ASSERT_TRUE(root) << yaml;
    EXPECT_EQ(ScalarText((*root)["v"]), want) << yaml;
  }
}

TEST(ParseYaml, RejectsDuplicateKeysAtAnyDepthWithTheirPlace) {
  EXPECT_EQ(ParseYaml("a: 1\na: 2\n").error(),
            "yaml: line 2, column 1: mapping key \"a\" already defined at line 1");
  EXPECT_FALSE(ParseYaml("c:\n  env:\n    K: 1\n    K: 2\n"));
  EXPECT_TRUE(ParseYaml("a:\n  k: 1\nb:\n  k: 2\n"));
  EXPECT_TRUE(std::regex_match(ParseYaml("a: [unclosed\n").error(),
                               std::regex("yaml: line [0-9]+, column [0-9]+: .+")));
}

}  // namespace
}  // namespace marvik::config
