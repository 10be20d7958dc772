#include "config/substitution.h"

#include <gtest/gtest.h>

#include "config/definitions.h"

namespace marvik::config {
namespace {

TEST(ReplacePlaceholders, LeftToRightWithoutOverlapInDeclarationOrder) {
  EXPECT_EQ(ReplacePlaceholders("{a}{a}{b}", {{"a", "x"}, {"b", "y"}}), "xxy");
  EXPECT_EQ(ReplacePlaceholders("{a}", {{"a", "{a}{a}"}}), "{a}{a}");
  // A value holding a later variable's placeholder is expanded, an earlier one's is not.
  EXPECT_EQ(ReplacePlaceholders("{a}", {{"a", "{b}"}, {"b", "B"}}), "B");
  EXPECT_EQ(ReplacePlaceholders("{b}", {{"a", "A"}, {"b", "{a}"}}), "{a}");
  EXPECT_EQ(ReplacePlaceholders("{region}", {{"a", "A"}}), "{region}");
}

TEST(SubstituteConfigVariables, ParsesTheFilledInText) {
  const std::string text = "containers:\n  {name}:\n    image: {img}\n";
  const Document original = *ParseDocument(text);
  base::Expected<Document> filled =
      SubstituteConfigVariables(text, {{"name", "web"}, {"img", "nginx:1"}}, original);
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(ReadContainerDefinition(*filled, "web")->image, "nginx:1");

  // A value that breaks the structure once inserted.
  EXPECT_FALSE(SubstituteConfigVariables("a: {v}\n", {{"v", "[unclosed"}}, Document{}));
  // Nothing replaced: the same tree, not a second parse.
  EXPECT_EQ(SubstituteConfigVariables(text, {{"other", "x"}}, original)->tree, original.tree);
}

}  // namespace
}  // namespace marvik::config
