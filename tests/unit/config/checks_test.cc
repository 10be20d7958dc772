#include "config/checks.h"

#include <gtest/gtest.h>

#include "config/fixtures.h"

namespace marvik::config {
namespace {

using fixtures::Parse;

// "LINE:COLUMN: error|warning: message" of each finding.
std::vector<std::string> Lines(const Findings& findings) {
  std::vector<std::string> lines;
  for (const Finding& f : findings) {
    lines.push_back(std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
                    (f.severity == Severity::Error ? "error" : "warning") + ": " + f.message +
                    (f.refused ? "" : " (validate only)"));
  }
  return lines;
}

TEST(ClosestKey, SuggestsOnlyLikelyTypingMistakes) {
  const std::vector<std::string> known = {"image", "ports", "env", "cap_add", "serviceArgs"};
  EXPECT_EQ(ClosestKey("imgae", known), "image");
  EXPECT_EQ(ClosestKey("Image", known), "image");
  EXPECT_EQ(ClosestKey("port", known), "ports");
  EXPECT_EQ(ClosestKey("capAdd", known), "cap_add");
  EXPECT_EQ(ClosestKey("serviceargs", known), "serviceArgs");
  EXPECT_EQ(ClosestKey("volume", known), "");
  EXPECT_EQ(ClosestKey("x", known), "");
  EXPECT_EQ(ClosestKey(std::string(100000, 'i'), known), "");
}

TEST(Placeholders, OnlyPlainBracedNames) {
  EXPECT_EQ(Placeholders("{a}:{b.c}-{x_y-1}"), (std::vector<std::string>{"a", "b.c", "x_y-1"}));
  EXPECT_TRUE(Placeholders("${HOME} {{.Name}} {print $1} {} { a } {a").empty());
}

TEST(CheckContainers, EveryFindingWithThePlaceInTheFile) {
  const Document document = Parse(
      "containers:\n"
      "  web:\n"
      "    imgae: x\n"
      "    ports: 8080\n"
      "  db:\n"
      "  -bad:\n"
      "    image: y\n"
      "  api:\n"
      "    image: --help\n");
  EXPECT_EQ(Lines(CheckContainers(document)),
            (std::vector<std::string>{
                "3:5: error: unknown key 'imgae' (did you mean 'image'?) (validate only)",
                "4:12: error: Invalid value at containers.web.ports in config file: expected a "
                "list, found a text",
                "2:3: warning: container web has no image and would be skipped (validate only)",
                "5:3: warning: container db has no image and would be skipped (validate only)",
                "6:3: error: Invalid container name \"-bad\": " + fixtures::kNameRule,
                "9:12: error: Invalid image \"--help\" of container api: it must not begin with "
                "\"-\"",
            }));
}

TEST(CheckContainers, PlacesComeFromTheTextBeforeSubstitution) {
  const Document original = Parse("containers:\n  web:\n    image: {img}\n    ports: {p}\n");
  const Document substituted =
      Parse("containers:\n  web:\n    image: a-long-image-name\n    ports: 8080\n");
  EXPECT_EQ(Lines(CheckContainers(substituted, &original)),
            (std::vector<std::string>{"4:12: error: Invalid value at containers.web.ports in "
                                      "config file: expected a list, found a text"}));
}

TEST(CheckSections, UnknownKeysAreForValidateAlone) {
  const Document document = Parse(
      "contaners: {}\n"
      "init:\n  commands: x\n  varz: {}\n"
      "pod:\n  name: shop\n  port: []\n");
  EXPECT_EQ(
      Lines(CheckTopLevel(document)),
      (std::vector<std::string>{
          "1:1: error: unknown key 'contaners' (did you mean 'containers'?) (validate only)"}));
  EXPECT_EQ(Lines(CheckInit(document)),
            (std::vector<std::string>{
                "4:3: error: unknown key 'varz' (did you mean 'vars'?) (validate only)",
                "3:13: error: Invalid value at init.commands in config file: expected a list, "
                "found a text"}));
  EXPECT_EQ(Lines(CheckPod(document)),
            (std::vector<std::string>{
                "7:3: error: unknown key 'port' (did you mean 'ports'?) (validate only)"}));
  EXPECT_TRUE(FirstRefusal(CheckPod(document)));
  EXPECT_EQ(FirstRefusal(CheckInit(document)).error(),
            "Invalid value at init.commands in config file: expected a list, found a text");
}

}  // namespace
}  // namespace marvik::config
