#include "config/substitution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "config/definitions.h"

namespace marvik::config {
namespace {

// The replacement as it was first written: each variable in turn over the
// whole text. The fast one must agree with it on every text.
std::string OneByOne(std::string text, const base::StringMap& vars) {
  for (const auto& [name, value] : vars) {
    const std::string placeholder = "{" + name + "}";
    std::string out;
    size_t pos = 0;
    for (;;) {
      size_t hit = text.find(placeholder, pos);
      if (hit == std::string::npos) break;
      out.append(text, pos, hit - pos);
      out += value;
      pos = hit + placeholder.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  return text;
}

std::string Filled(const std::string& text, const base::StringMap& vars) {
  base::Expected<std::string> filled = ReplacePlaceholders(text, vars);
  return filled ? *filled : "error: " + filled.error();
}

TEST(ReplacePlaceholders, LeftToRightWithoutOverlapInDeclarationOrder) {
  // text | variables | result
  const std::vector<std::tuple<std::string, base::StringMap, std::string>> cases = {
      {"{a}{a}{b}", {{"a", "x"}, {"b", "y"}}, "xxy"},
      {"{a}", {{"a", "{a}{a}"}}, "{a}{a}"},
      // A value holding a later variable's placeholder is expanded, an earlier one's is not.
      {"{a}", {{"a", "{b}"}, {"b", "B"}}, "B"},
      {"{b}", {{"a", "A"}, {"b", "{a}"}}, "{a}"},
      {"{region}", {{"a", "A"}}, "{region}"},
      // Braces around a replaced placeholder, or a value's open brace, form new ones.
      {"{{a}}", {{"a", "b"}, {"b", "B"}}, "B"},
      {"{{a}}", {{"b", "B"}, {"a", "b"}}, "{b}"},
      {"{x{a}", {{"a", "}"}, {"x", "X"}}, "X"},
      {"{a}b}", {{"a", "{"}, {"b", "B"}}, "B"},
      {"{ {a} {a} }", {{"a", ""}, {"   ", "three"}}, "three"},
      {"{a}", {{"a", "{b}{c}"}, {"b", "{c}"}, {"c", "C"}}, "CC"},
      {"{a}", {{"a", "{"}, {"a", "A"}}, "{"},
      {"{}", {{"", "empty"}}, "empty"},
      {"{a}{b}", {{"a", "{"}, {"b", "}"}}, "{}"},
      // A name with a brace, which the checks refuse, still replaces as written.
      {"{a}b}{a}", {{"a}b", "X"}, {"a", "Y"}}, "XY"},
  };
  for (const auto& [text, vars, want] : cases) {
    EXPECT_EQ(Filled(text, vars), want) << text;
    EXPECT_EQ(OneByOne(text, vars), want) << text;
  }
}

TEST(ReplacePlaceholders, AgreesWithOneVariableAtATimeOnRandomTexts) {
  std::mt19937 random(20240611);  // NOLINT(cert-msc51-cpp): the same texts on every run
  auto pick = [&random](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  const std::vector<std::string> names = {"a", "b", "c", "d", "", "ab"};
  const std::vector<std::string> pieces = {"{",   "}",   "x",   "-",   "a",  "b",   "ab",
                                           "{a}", "{b}", "{c}", "{d}", "{}", "{ab}"};
  auto randomText = [&](size_t most) {
    std::string text;
    for (size_t n = pick(most + 1); n > 0; --n) text += pieces[pick(pieces.size())];
    return text;
  };
  size_t differing = 0;
  for (int round = 0; round < 20000; ++round) {
    base::StringMap vars;
    for (size_t n = pick(6); n > 0; --n) {
      // Now and then a name twice, as a map given directly could hold it.
      vars.emplace_back(names[pick(names.size())], randomText(4));
    }
    if (round % 2 == 0) {
      std::sort(vars.begin(), vars.end());
      vars.erase(std::unique(vars.begin(), vars.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 vars.end());
      std::shuffle(vars.begin(), vars.end(), random);
    }
    const std::string text = randomText(12);
    const std::string want = OneByOne(text, vars);
    const std::string got = Filled(text, vars);
    if (got != want && ++differing <= 5) {
      std::string shown;
      for (const auto& [name, value] : vars) shown += " " + name + "=" + value;
      ADD_FAILURE() << "text " << text << " vars" << shown << ": " << got << " != " << want;
    }
  }
  EXPECT_EQ(differing, 0U);
}

TEST(ReplacePlaceholders, ManyVariablesAndPlaceholdersCostLittle) {
  // 30,000 variables, each used once, and a value of 100,000 undeclared
  // placeholders: one pass, where one pass per variable would be 30,000.
  base::StringMap vars;
  std::string text;
  for (int i = 0; i < 30000; ++i) {
    vars.emplace_back("v" + std::to_string(i), "x" + std::to_string(i));
    text += "E" + std::to_string(i) + ": {v" + std::to_string(i) + "}\n";
  }
  for (int i = 0; i < 100000; ++i) text += "{y}";
  base::Expected<std::string> filled = ReplacePlaceholders(text, vars);
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(filled->substr(0, 20), "E0: x0\nE1: x1\nE2: x2");
  EXPECT_EQ(filled->size(), text.size() - 2 * 30000);  // "{vN}" to "xN"
}

TEST(ReplacePlaceholders, ExpansionIsBounded) {
  // Each value doubles the one after it: 2^40 bytes in the end.
  base::StringMap vars;
  for (int i = 0; i < 40; ++i) {
    vars.emplace_back("v" + std::to_string(i),
                      "{v" + std::to_string(i + 1) + "}{v" + std::to_string(i + 1) + "}");
  }
  vars.emplace_back("v40", "x");
  EXPECT_EQ(ReplacePlaceholders("{v0}", vars).error(),
            "init.vars: the placeholders, filled in, make more than 1048576 pieces of text");
  EXPECT_EQ(ReplacePlaceholders("{v30}", vars, 1000).error(),
            "init.vars: the document grows beyond 1000 bytes when its placeholders are filled in");
  EXPECT_EQ(*ReplacePlaceholders("{v35}", vars, 1000), std::string(32, 'x'));
  // A long chain, each value the next one's placeholder, for many placeholders.
  base::StringMap chain;
  for (int i = 0; i < 2000; ++i) {
    chain.emplace_back("c" + std::to_string(i), "{c" + std::to_string(i + 1) + "}");
  }
  std::string many;
  std::string want;
  for (int i = 0; i < 1000; ++i) {
    many += "{c0}";
    want += "{c2000}";
  }
  EXPECT_EQ(*ReplacePlaceholders(many, chain), want);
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

// validate's way: the same result, and the original keeps only its places
// once anything is filled in, whether filling in changes the text or fails.
TEST(SubstituteKeepingShape, FillsInAsTheWholeDocumentDoes) {
  const std::string text = "containers:\n  {name}:\n    image: \"{img}\"\n";
  struct Case {
    base::StringMap vars;
    std::string image;  // of the container web in the result; "" for none
    bool shaped;        // the original kept its shape only
  };
  const std::vector<Case> cases = {
      {{{"other", "x"}}, "", false},
      {{{"name", "web"}, {"img", "nginx:1"}}, "nginx:1", true},
      {{{"name", "{name}"}}, "", true},
      {{{"name", "web"}, {"img", "\""}}, "", true},
  };
  for (const auto& [vars, image, shaped] : cases) {
    const std::string shown = vars.front().first + "=" + vars.front().second;
    const base::Expected<Document> whole =
        SubstituteConfigVariables(text, vars, *ParseDocument(text));
    Document original = *ParseDocument(text);
    base::Expected<Document> kept = SubstituteKeepingShape(original, vars);
    ASSERT_EQ(kept.ok(), whole.ok()) << shown;
    if (kept) {
      EXPECT_EQ(kept->Text(), whole->Text()) << shown;
      if (!image.empty()) {
        EXPECT_EQ(ReadContainerDefinition(*kept, "web")->image, image) << shown;
      }
    }
    EXPECT_EQ(original.Text(), shaped ? "" : text) << shown;
    EXPECT_EQ(original.Containers()->Entries().at(0).value.Find("image")->text,
              shaped ? "" : "{img}")
        << shown;
  }
}

}  // namespace
}  // namespace marvik::config
