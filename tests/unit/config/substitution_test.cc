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
  base::Expected<Document> filled = SubstituteConfigVariables(
      "containers:\n  {name}:\n    image: {img}\n", {{"name", "web"}, {"img", "nginx:1"}});
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(ReadContainerDefinition(*filled, "web")->image, "nginx:1");

  // A value that breaks the structure once inserted.
  EXPECT_FALSE(SubstituteConfigVariables("a: {v}\n", {{"v", "[unclosed"}}));
}

}  // namespace
}  // namespace marvik::config
