#include "config/document.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/fixtures.h"

namespace marvik::config {
namespace {

using fixtures::Parse;

TEST(ReadDocument, TheBytesOrTheReasonWithThePath) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("marvik-doc-" + std::to_string(::getpid())))
          .string();
  std::ofstream(path) << "a: 1\n";
  EXPECT_EQ(*ReadDocument(path), "a: 1\n");
  std::filesystem::remove(path);
  EXPECT_EQ(ReadDocument(path).error(), "open " + path + ": no such file or directory");
  EXPECT_EQ(ReadDocument("/").error(), "read /: is a directory");
}

TEST(ParseDocument, TopLevelIsAMappingOrEmpty) {
  EXPECT_TRUE(ParseDocument(""));
  EXPECT_TRUE(ParseDocument("a: 1\n"));
  EXPECT_EQ(ParseDocument("[a]\n").error(),
            "yaml: the top level of the document must be a mapping");
  EXPECT_EQ(ParseDocument("text\n").error(),
            "yaml: the top level of the document must be a mapping");
}

TEST(KeyPath, FindsKeysThatContainDots) {
  const Document document = Parse(
      "containers:\n"
      "  web:\n    image: plain\n"
      "  web.blue:\n    image: blue\n"
      "  a.b.c:\n    image: deep\n");
  EXPECT_EQ(*ReadText(document, "containers.web.image"), "plain");
  EXPECT_EQ(*ReadText(document, "containers.web.blue.image"), "blue");
  EXPECT_EQ(*ReadText(document, "containers.a.b.c.image"), "deep");
  EXPECT_EQ(*ReadText(document, "containers.missing.image"), "");
  EXPECT_EQ(*ReadText(document, "Containers.web.image"), "") << "keys are case-sensitive";
}

TEST(Reads, ListsAndMappingsOfTexts) {
  const Document document = Parse(
      "c:\n"
      "  ports: [8080, '9090:90', true]\n"
      "  single: 8080\n"
      "  env: {PORT: 8080, DEBUG: true, NAME: web, EMPTY: ~}\n"
      "  notmap: text\n");
  EXPECT_EQ(*ReadList(document, "c.ports"), (base::StringList{"8080", "9090:90", "true"}));
  EXPECT_TRUE(ReadList(document, "c.single")->empty());
  EXPECT_TRUE(ReadList(document, "c.absent")->empty());
  EXPECT_EQ(*ReadMapping(document, "c.env"),
            (base::StringMap{{"PORT", "8080"}, {"DEBUG", "true"}, {"NAME", "web"}, {"EMPTY", ""}}));
  EXPECT_TRUE(ReadMapping(document, "c.notmap")->empty());
}

TEST(Reads, CollectionsWhereTextsBelongAreErrorsNamingTheKey) {
  const Document document = Parse(
      "c:\n"
      "  podmanArgs: [--a, --b]\n"
      "  env: {A: [1, 2]}\n"
      "  ports: [[1, 2]]\n");
  EXPECT_EQ(ReadText(document, "c.podmanArgs").error(),
            "Invalid value at c.podmanArgs in config file: expected a text, found a list");
  EXPECT_EQ(ReadMapping(document, "c.env").error(),
            "Invalid value at c.env.A in config file: expected a text, found a list");
  EXPECT_EQ(ReadList(document, "c.ports").error(),
            "Invalid value at c.ports[0] in config file: expected a text, found a list");
}

}  // namespace
}  // namespace marvik::config
