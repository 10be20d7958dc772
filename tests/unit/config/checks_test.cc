/*
 * Pins down what the configuration checks report: which findings come out, in what order, at which
 * line and column, and whether each is a refusal or for validate only. The cases parse small YAML
 * texts, run a check and render its findings with Lines, so that one comparison covers place,
 * severity, message and the refused flag. The variable cases go through VariableLines, which reads
 * init.vars from the raw text, fills the placeholders in and checks the result against the
 * original. The expected vectors are ordered, so the same findings in another order fail too.
 */
#include "config/checks.h"

#include <gtest/gtest.h>

#include "config/definitions.h"
#include "config/fixtures.h"
#include "config/substitution.h"

namespace marvik::config {
namespace {

using fixtures::Parse;

// "LINE:COLUMN: error|warning: message" of each finding.
std::vector<std::string> Lines(const Findings& findings) {
  std::vector<std::string> lines;
  for (const Finding& f : findings) {
    // The suffix makes the refused flag visible in the expected texts: a finding that carries it
    // is one that FirstRefusal passes over.
    lines.push_back(std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
                    (f.severity == Severity::Error ? "error" : "warning") + ": " + f.message +
                    (f.refused ? "" : " (validate only)"));
  }
  return lines;
}

// A near miss is two swapped letters ("imgae"), another case ("Image"), a missing letter ("port")
// or camel case in place of an underscore ("capAdd"). The answer is the known key in its own
// spelling.
TEST(ClosestKey, SuggestsOnlyLikelyTypingMistakes) {
  const std::vector<std::string> known = {"image", "ports", "env", "cap_add", "serviceArgs"};
  EXPECT_EQ(ClosestKey("imgae", known), "image");
  EXPECT_EQ(ClosestKey("Image", known), "image");
  EXPECT_EQ(ClosestKey("port", known), "ports");
  EXPECT_EQ(ClosestKey("capAdd", known), "cap_add");
  EXPECT_EQ(ClosestKey("serviceargs", known), "serviceArgs");
  // This list has no "volumes", so nothing is near enough, and the empty string stands for no
  // suggestion.
  EXPECT_EQ(ClosestKey("volume", known), "");
  EXPECT_EQ(ClosestKey("x", known), "");
  // A key may be of any length; one so much longer than the known keys gets no suggestion.
  EXPECT_EQ(ClosestKey(std::string(100000, 'i'), known), "");
}

TEST(Placeholders, OnlyPlainBracedNames) {
  EXPECT_EQ(Placeholders("{a}:{b.c}-{x_y-1}"), (std::vector<std::string>{"a", "b.c", "x_y-1"}));
  // Shell variables, Go templates, awk programs, empty or padded braces and a brace that is never
  // closed hold no name in this sense.
  EXPECT_TRUE(Placeholders("${HOME} {{.Name}} {print $1} {} { a } {a").empty());
}

// Each pair is an option's text and how often it occurs, in order of first appearance. The text is
// put together from the split words, not cut out of the input: "--net  x" comes back with one
// space, and "my net" without its quotes. The short and the long spelling stay as written.
TEST(NetworkOptions, JoinedOrFollowedByTheirValueEachOnceWithItsCount) {
  using Counted = std::vector<std::pair<std::string, size_t>>;
  const std::pair<const char*, Counted> cases[] = {
      {"--network=host", {{"--network=host", 1}}},
      {"--net=host --memory=1g --network bridge --net  x",
       {{"--net=host", 1}, {"--network bridge", 1}, {"--net x", 1}}},
      {"--network=a --network=b --network=a", {{"--network=a", 2}, {"--network=b", 1}}},
      // The value of a flag is the next word, whatever it looks like.
      {"--network --userns=keep-id", {{"--network --userns=keep-id", 1}}},
      {"--network \"my net\"", {{"--network my net", 1}}},
      // No value, no network: podman would refuse or ignore the option.
      {"--network= --net '' --network", {}},
      // Other options that begin alike.
      {"--network-alias=web --network-alias web --netns=x --networks=y", {}},
      {"--userns=keep-id -v /a:/a", {}},
      {"--network='unbalanced", {}},
      {"", {}},
  };
  for (const auto& [args, want] : cases) {
    EXPECT_EQ(NetworkOptions(args), want) << args;
  }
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
  // The misspelt image costs web two findings, the unknown key and the missing image. Only the
  // wrong kind, the bad name and the image with a leading dash are refusals, as the absent suffix
  // shows.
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
  // In the original, {p} is a YAML flow mapping, yet the message says a text was found: the kind
  // of a value is judged on the substituted document, and the original is passed for the places.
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
  // The pod section has an error, but one for validate only, so FirstRefusal succeeds. For init it
  // steps over varz and returns the message about commands, without line and column.
  EXPECT_TRUE(FirstRefusal(CheckPod(document)));
  EXPECT_EQ(FirstRefusal(CheckInit(document)).error(),
            "Invalid value at init.commands in config file: expected a list, found a text");
}

// The findings of CheckVariables for a document, substituted as create does.
std::vector<std::string> VariableLines(const std::string& text) {
  // CheckVariables needs both trees: a placeholder that was filled in has left no trace in the
  // substituted one.
  const Document original = Parse(text);
  const base::StringMap vars = *ReadInitVars(original);
  const base::Expected<Document> substituted = SubstituteConfigVariables(text, vars, original);
  EXPECT_TRUE(substituted) << substituted.error();
  return Lines(CheckVariables(*substituted, original, vars));
}

// Undeclared names are looked for in the filled-in text: "{{x}}" with x = 1 turns into "{1}", and
// that is what gets reported. Use is followed through values: tag is held by a container and
// version by tag, while extra is held only by the unused spare and so counts as unused too. A
// cycle is reported once, at its first variable, and the placeholders it leaves behind raise no
// finding of their own.
TEST(CheckVariables, OneFindingPerCauseAndPlace) {
  const std::string vars = "init:\n  vars:\n";
  // document after "init:\n  vars:\n" | findings
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      // Repeated, undeclared: one line per name, with the count.
      {"    v: x\ncontainers:\n  web:\n    image: \"{v}{x}{y}{x}{x}\"\n",
       {"6:12: error: placeholder {x} is not declared in init.vars (3 times) (validate only)",
        "6:12: error: placeholder {y} is not declared in init.vars (validate only)"}},
      // Used through the value of a used variable: used; through an unused one: not.
      {"    tag: \"{version}\"\n    version: \"1\"\n    spare: \"{extra}\"\n    extra: x\n"
       "containers:\n  web:\n    image: \"img:{tag}\"\n",
       {"5:5: warning: init.vars.spare is never used: no container holds {spare}, nor the value "
        "of a variable that is used (validate only)",
        "6:5: warning: init.vars.extra is never used: no container holds {extra}, nor the value "
        "of a variable that is used (validate only)"}},
      // A cycle is a cycle, wherever its placeholders stand; the rest is used.
      {"    a: \"{b}\"\n    b: \"{c}\"\n    c: \"{a}\"\n    d: \"{d}\"\n"
       "containers:\n  web:\n    image: \"{a}{d}\"\n",
       {"3:5: error: init.vars a, b and c refer to each other in a cycle: a -> b -> c -> a "
        "(validate only)",
        "6:5: error: init.vars.d refers to itself: d -> d (validate only)"}},
      // Filling in replaces "{name}" inside "${...}" and "{{...}}" too, and
      // names of any characters: such a variable is used, and can close a cycle.
      {"    x: \"1\"\n    my var: \"2\"\n    home: \"3\"\ncontainers:\n  web:\n"
       "    image: \"{{x}} {my var} ${home}\"\n",
       {"8:12: error: placeholder {1} is not declared in init.vars (validate only)"}},
      {"    a: \"${b}\"\n    b: \"{{a}}\"\ncontainers:\n  web:\n    image: \"{a}\"\n",
       {"3:5: error: init.vars a and b refer to each other in a cycle: a -> b -> a "
        "(validate only)"}},
      // Declared, but before the variable whose value holds it.
      {"    early: E\n    late: \"{early}\"\ncontainers:\n  web:\n    image: \"{late}\"\n",
       {"7:12: error: placeholder {early} is left as written: a value holds it, and "
        "init.vars.early is declared before that value's variable (a value takes only variables "
        "declared after its own) (validate only)"}},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(VariableLines(vars + text), want) << text;
  }
}

TEST(CheckVariables, ManyVariablesInOnePass) {
  // A chain of 1,000 values and 20,000 unused variables: each reported once.
  std::string text = "init:\n  vars:\n";
  // Each value holds the placeholder of the next variable, so the single {v0} in the container
  // makes v0 to v1000 used, and none of them may be reported.
  for (int i = 0; i < 1000; ++i) {
    text += "    v" + std::to_string(i) + ": \"{v" + std::to_string(i + 1) + "}\"\n";
  }
  text += "    v1000: end\n";
  for (int i = 0; i < 20000; ++i) text += "    u" + std::to_string(i) + ": x\n";
  text += "containers:\n  web:\n    image: \"{v0}\"\n";
  const std::vector<std::string> lines = VariableLines(text);
  ASSERT_EQ(lines.size(), 20000U);
  EXPECT_EQ(lines.front(),
            "1004:5: warning: init.vars.u0 is never used: no container holds {u0}, nor the "
            "value of a variable that is used (validate only)");
}

}  // namespace
}  // namespace marvik::config
