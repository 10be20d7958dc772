#include "utils/config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "utils/errors.h"

namespace utils {
namespace {

ConfigStore Store(const std::string& text) { return ConfigStore{ParseDocument(text), ""}; }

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
    EXPECT_EQ(ScalarText(ParseDocument(yaml)["v"]), want) << yaml;
  }
}

TEST(KeyPath, FindsKeysThatContainDots) {
  ConfigStore store = Store(
      "containers:\n"
      "  web:\n    image: plain\n"
      "  web.blue:\n    image: blue\n"
      "  a.b.c:\n    image: deep\n");
  EXPECT_EQ(ReadText(store, "containers.web.image", "info", ""), "plain");
  EXPECT_EQ(ReadText(store, "containers.web.blue.image", "info", ""), "blue");
  EXPECT_EQ(ReadText(store, "containers.a.b.c.image", "info", ""), "deep");
  EXPECT_EQ(ReadText(store, "containers.missing.image", "info", ""), "");
  EXPECT_EQ(ReadText(store, "Containers.web.image", "info", ""), "") << "keys are case-sensitive";
}

TEST(Reads, ListsAndMappingsOfTexts) {
  ConfigStore store = Store(
      "c:\n"
      "  ports: [8080, '9090:90', true]\n"
      "  single: 8080\n"
      "  env: {PORT: 8080, DEBUG: true, NAME: web, EMPTY: ~}\n"
      "  notmap: text\n");
  EXPECT_EQ(ReadList(store, "c.ports", "info", ""), (StringList{"8080", "9090:90", "true"}));
  EXPECT_TRUE(ReadList(store, "c.single", "info", "").empty());
  EXPECT_TRUE(ReadList(store, "c.absent", "info", "").empty());
  EXPECT_EQ(ReadMapping(store, "c.env", "info", ""),
            (StringMap{{"PORT", "8080"}, {"DEBUG", "true"}, {"NAME", "web"}, {"EMPTY", ""}}));
  EXPECT_TRUE(ReadMapping(store, "c.notmap", "info", "").empty());
}

TEST(Reads, CollectionsWhereTextsBelongEndTheRun) {
  ConfigStore store = Store(
      "c:\n"
      "  podmanArgs: [--a, --b]\n"
      "  env: {A: [1, 2]}\n"
      "  ports: [[1, 2]]\n");
  EXPECT_THROW(ReadText(store, "c.podmanArgs", "error", ""), ExitRequest);
  EXPECT_THROW(ReadMapping(store, "c.env", "error", ""), ExitRequest);
  EXPECT_THROW(ReadList(store, "c.ports", "error", ""), ExitRequest);
}

TEST(ParseDocument, RejectsDuplicateKeysAtAnyDepth) {
  EXPECT_THROW(ParseDocument("a: 1\na: 2\n"), std::runtime_error);
  EXPECT_THROW(ParseDocument("c:\n  env:\n    K: 1\n    K: 2\n"), std::runtime_error);
  EXPECT_NO_THROW(ParseDocument("a:\n  k: 1\nb:\n  k: 2\n"));
}

TEST(ReplacePlaceholders, LeftToRightWithoutOverlapInDeclarationOrder) {
  EXPECT_EQ(ReplacePlaceholders("{a}{a}{b}", {{"a", "x"}, {"b", "y"}}), "xxy");
  EXPECT_EQ(ReplacePlaceholders("{a}", {{"a", "{a}{a}"}}), "{a}{a}");
  // A value holding a later variable's placeholder is expanded, an earlier one's is not.
  EXPECT_EQ(ReplacePlaceholders("{a}", {{"a", "{b}"}, {"b", "B"}}), "B");
  EXPECT_EQ(ReplacePlaceholders("{b}", {{"a", "A"}, {"b", "{a}"}}), "{a}");
  EXPECT_EQ(ReplacePlaceholders("{region}", {{"a", "A"}}), "{region}");
}

TEST(Renderings, ListsAndSortedMappings) {
  EXPECT_EQ(RenderList({}), "[]");
  EXPECT_EQ(RenderList({"a", "b c"}), "[a b c]");
  EXPECT_EQ(RenderMap({}), "map[]");
  EXPECT_EQ(RenderMap({{"b", "2"}, {"B", "x"}, {"a", "1"}}), "map[B:x a:1 b:2]");
}

TEST(ContainerDefinition, ReadsEveryFieldInDocumentOrder) {
  ConfigStore store = Store(
      "containers:\n"
      "  web:\n"
      "    image: nginx\n"
      "    serviceArgs: sleep 1\n"
      "    podmanArgs: --userns=keep-id\n"
      "    replace: true\n"
      "    autoUpdate: 'True'\n"
      "    env: {Z: 1, A: 2}\n"
      "    secrets: [s1]\n"
      "    volumes: [/srv:/data]\n"
      "    cap_add: [NET_ADMIN]\n"
      "    ports: ['8080:80']\n");
  ContainerDefinition c = ReadContainerDefinition(store, "web", "error", "");
  EXPECT_EQ(c.image, "nginx");
  EXPECT_EQ(c.serviceArgs, "sleep 1");
  EXPECT_EQ(c.podmanArgs, "--userns=keep-id");
  EXPECT_EQ(c.replace, "true");
  EXPECT_EQ(c.autoUpdate, "True");
  EXPECT_EQ(c.env, (StringMap{{"Z", "1"}, {"A", "2"}}));
  EXPECT_EQ(c.secrets, StringList{"s1"});
  EXPECT_EQ(c.volumes, StringList{"/srv:/data"});
  EXPECT_EQ(c.cap_add, StringList{"NET_ADMIN"});
  EXPECT_EQ(c.ports, StringList{"8080:80"});
}

TEST(ListContainerNames, KeepsDocumentOrderAndRefusesAMissingMapping) {
  EXPECT_EQ(ListContainerNames(Store("containers:\n  z: {}\n  a: {}\n  m.n: {}\n"), "error", ""),
            (StringList{"z", "a", "m.n"}));
  EXPECT_TRUE(ListContainerNames(Store("containers: {}\n"), "error", "").empty());
  EXPECT_THROW(ListContainerNames(Store("pod:\n  name: p\n"), "error", ""), ExitRequest);
  EXPECT_THROW(ListContainerNames(Store("containers: [a]\n"), "error", ""), ExitRequest);
  EXPECT_THROW(ListContainerNames(ConfigStore{YAML::Node(), "yaml: bad"}, "error", ""),
               ExitRequest);
}

}  // namespace
}  // namespace utils
