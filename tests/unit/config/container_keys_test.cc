/*
 * Holds the table of container keys to a second list, Cases, that gives for each key a good line,
 * the field it must fill, a bad line and the refusal. The tests compare the names and order of the
 * two lists, then send each good and bad line through the reader with ReadWeb. The rest covers
 * what else rests on the keys: suggestions for misspelt ones, the rules of the two switches, and
 * the search for the first matching text. Definitions are compared as a whole, so a value in the
 * wrong field shows up as well as a missing one.
 */
#include "config/container_keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "config/checks.h"
#include "config/definitions.h"
#include "config/fixtures.h"

namespace marvik::config {

// Every field, so that a failure shows where a value went.
void PrintTo(const ContainerDefinition& c, std::ostream* out) {
  *out << "{name=" << c.name << " image=" << c.image << " serviceArgs=" << c.serviceArgs
       << " podmanArgs=" << c.podmanArgs << " replace=" << c.replace
       << " autoUpdate=" << c.autoUpdate << " env=" << base::RenderMap(c.env)
       << " secrets=" << base::RenderList(c.secrets) << " volumes=" << base::RenderList(c.volumes)
       << " cap_add=" << base::RenderList(c.capAdd) << " ports=" << base::RenderList(c.ports)
       << " health=" << base::RenderMap(c.health) << "}";
}

namespace {

using fixtures::Parse;

// One key of a container: its line in a document and the field it fills,
// and a value of another kind with the refusal that follows
// "Invalid value at containers.web.<key> in config file: ".
struct KeyCase {
  std::string key;
  std::string line;
  // Applied to a definition that has defaults in every field but the name; it must set exactly
  // what the line sets, or the comparison fails.
  std::function<void(ContainerDefinition&)> expect;
  // Must use the same key as the good line, since the expected error is built from key and
  // refusal.
  std::string wrongLine;
  std::string refusal;
};

// The entries stand in the order of kContainerKeys, and a key added there needs its entry here at
// the same position. The vector is built on the first call and shared by the tests.
const std::vector<KeyCase>& Cases() {
  static const std::vector<KeyCase> cases = {
      {"image", "image: nginx:1", [](ContainerDefinition& c) { c.image = "nginx:1"; },
       "image: [nginx]", "expected a text, found a list"},
      {"serviceArgs", "serviceArgs: sleep 1",
       [](ContainerDefinition& c) { c.serviceArgs = "sleep 1"; }, "serviceArgs: {a: b}",
       "expected a text, found a mapping"},
      {"podmanArgs", "podmanArgs: --userns=keep-id",
       [](ContainerDefinition& c) { c.podmanArgs = "--userns=keep-id"; }, "podmanArgs: [a]",
       "expected a text, found a list"},
      {"replace", "replace: true", [](ContainerDefinition& c) { c.replace = true; },
       "replace: [true]", "expected a text, found a list"},
      {"autoUpdate", "autoUpdate: true", [](ContainerDefinition& c) { c.autoUpdate = true; },
       "autoUpdate: {a: true}", "expected a text, found a mapping"},
      {"env", "env: {Z: 1, A: '0080'}",
       [](ContainerDefinition& c) {
         // Z stays ahead of A, because the map keeps the order of the file. The bare 1 arrives as
         // a text, and 0080 keeps its zeros.
         c.env = {{"Z", "1"}, {"A", "0080"}};
       },
       "env: [Z=1]", "expected a mapping, found a list"},
      {"secrets", "secrets: [s1, s2]",
       [](ContainerDefinition& c) {
         c.secrets = {"s1", "s2"};
       },
       "secrets: s1", "expected a list, found a text"},
      {"volumes", "volumes: ['/srv:/data:Z']",
       [](ContainerDefinition& c) { c.volumes = {"/srv:/data:Z"}; }, "volumes: {a: b}",
       "expected a list, found a mapping"},
      {"cap_add", "cap_add: [NET_ADMIN]", [](ContainerDefinition& c) { c.capAdd = {"NET_ADMIN"}; },
       "cap_add: NET_ADMIN", "expected a list, found a text"},
      {"ports", "ports: ['8080:80', '443:443']",
       [](ContainerDefinition& c) {
         c.ports = {"8080:80", "443:443"};
       },
       "ports: '8080:80'", "expected a list, found a text"},
      {"health", "health: {cmd: 'curl -f http://localhost/', retries: '5'}",
       [](ContainerDefinition& c) {
         // The mapping arrives as plain texts, the number of retries included.
         c.health = {{"cmd", "curl -f http://localhost/"}, {"retries", "5"}};
       },
       "health: curl", "expected a mapping, found a text"},
  };
  return cases;
}

// The text goes in behind four spaces below web, so it has to fit on one line: a key with its
// value or, as the switches use it, a whole mapping in braces.
base::Expected<ContainerDefinition> ReadWeb(const std::string& line) {
  return ReadContainerDefinition(Parse("containers:\n  web:\n    " + line + "\n"), "web");
}

TEST(ContainerKeys, TheTableHoldsEveryKeyOnceInTheOrderOfTheChecks) {
  // The order decides which of two faults is reported, and the fuzz inputs'
  // pieces follow it.
  std::vector<std::string> names;
  names.reserve(kContainerKeys.size());
  for (const ContainerKey& key : kContainerKeys) names.emplace_back(key.name);
  std::vector<std::string> want;
  for (const KeyCase& c : Cases()) want.push_back(c.key);
  // Comparing the vectors catches a key that is missing, added, repeated or moved.
  EXPECT_EQ(names, want);
}

TEST(ContainerKeys, EachKeyIsReadIntoItsOwnFieldAndNoOther) {
  for (const KeyCase& c : Cases()) {
    base::Expected<ContainerDefinition> read = ReadWeb(c.line);
    // Stops the test on a refusal, since *read below needs a value.
    ASSERT_TRUE(read) << c.line << ": " << read.error();
    ContainerDefinition want;
    want.name = "web";
    c.expect(want);
    EXPECT_EQ(*read, want) << c.line;
  }
}

// The whole message is compared, so the path counts as much as the kinds. The bad env line must
// give "Invalid value at containers.web.env in config file: expected a mapping, found a list".
TEST(ContainerKeys, EachKeyRefusesAValueOfAnotherKind) {
  for (const KeyCase& c : Cases()) {
    base::Expected<ContainerDefinition> read = ReadWeb(c.wrongLine);
    ASSERT_FALSE(read) << c.wrongLine;
    EXPECT_EQ(read.error(),
              "Invalid value at containers.web." + c.key + " in config file: " + c.refusal)
        << c.wrongLine;
  }
}

TEST(ContainerKeys, UnknownKeysAreSuggestedFromTheTable) {
  // The document starts at web, with no containers above it, because CheckContainer takes the
  // entry of a single container.
  const Document document = Parse("web:\n  volume: [a]\n  cap_adds: [b]\n  porst: []\n");
  // Guards the [0] below: after a parse error Parse returns an empty document.
  ASSERT_EQ(document.Root().Entries().size(), 1U);
  const Entry& entry = document.Root().Entries()[0];
  std::vector<std::string> messages;
  for (const Finding& finding : CheckContainer(entry)) messages.push_back(finding.message);
  // The slips are a letter too few, a letter too many and two letters swapped, reported in file
  // order. The missing image follows after the keys.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "unknown key 'volume' (did you mean 'volumes'?)",
                          "unknown key 'cap_adds' (did you mean 'cap_add'?)",
                          "unknown key 'porst' (did you mean 'ports'?)",
                          "container web has no image and would be skipped",
                      }));
}

// Only "true" turns replace on, while autoUpdate takes "True" as well. Other texts, the empty one
// included, mean off and are no error. Each text goes to the rule's own function and through the
// reader, so the two cannot drift apart unnoticed.
TEST(ContainerKeys, EachSwitchFollowsItsOwnRule) {
  // text | replace on | autoUpdate on
  const std::tuple<std::string, bool, bool> cases[] = {
      {"true", true, true},  {"True", false, true}, {"TRUE", false, false},
      {"yes", false, false}, {"", false, false},    {"1", false, false},
  };
  for (const auto& [text, replace, autoUpdate] : cases) {
    EXPECT_EQ(ReplaceRequested(text), replace) << text;
    EXPECT_EQ(AutoUpdateRequested(text), autoUpdate) << text;
    // Quoted, so that the document holds the text whatever YAML would make of it.
    base::Expected<ContainerDefinition> read =
        ReadWeb("{replace: '" + text + "', autoUpdate: '" + text + "'}");
    ASSERT_TRUE(read) << text;
    // "True" is the text that tells the rules apart: if the reader used one rule for both keys,
    // one of these two lines would fail.
    EXPECT_EQ(read->replace, replace) << text;
    EXPECT_EQ(read->autoUpdate, autoUpdate) << text;
  }
}

TEST(ContainerKeys, FirstTextGivesTheKeyOfTheFirstMatchInTheTableOrder) {
  // The search is for a capital X because RichContainer holds none; the small x in its image and
  // in an env value must not match.
  auto hasX = [](std::string_view text) { return text.find('X') != std::string_view::npos; };
  ContainerDefinition c = fixtures::RichContainer();
  c.name = "X";  // not one of the keys
  // Nothing but the name matches here, which also shows that the unchanged container cannot
  // account for a match in the cases below.
  EXPECT_EQ(FirstText(c, hasX), std::nullopt);
  // change | where
  const std::pair<std::function<void(ContainerDefinition&)>, std::string> cases[] = {
      {[](ContainerDefinition& c) { c.image = "iX"; }, "image"},
      {[](ContainerDefinition& c) { c.serviceArgs = "X"; }, "serviceArgs"},
      {[](ContainerDefinition& c) { c.podmanArgs = "X"; }, "podmanArgs"},
      {[](ContainerDefinition& c) {
         // A match in a variable's name is reported as "env" alone, while one in its value, as in
         // the next case, adds the name: "env.c".
         c.env = {{"a", "b"}, {"Xa", "b"}};
       },
       "env"},
      {[](ContainerDefinition& c) {
         c.env = {{"a", "b"}, {"c", "X"}};
       },
       "env.c"},
      {[](ContainerDefinition& c) { c.secrets.push_back("X"); }, "secrets"},
      {[](ContainerDefinition& c) { c.volumes.push_back("X"); }, "volumes"},
      {[](ContainerDefinition& c) { c.capAdd.push_back("X"); }, "cap_add"},
      {[](ContainerDefinition& c) { c.ports.push_back("X"); }, "ports"},
      // Two: the key earlier in the table wins.
      {[](ContainerDefinition& c) {
         // ports is set first, yet "secrets" is expected: the order of the table decides, not that
         // of the changes.
         c.ports = {"X"};
         c.secrets = {"X"};
       },
       "secrets"},
  };
  for (const auto& [change, where] : cases) {
    // Each change gets a fresh copy, so an X from an earlier case cannot answer for a later one.
    ContainerDefinition changed = c;
    change(changed);
    EXPECT_EQ(FirstText(changed, hasX), where);
  }
}

}  // namespace
}  // namespace marvik::config
