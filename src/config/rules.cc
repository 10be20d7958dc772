#include "config/rules.h"

#include <array>

namespace marvik::config {
namespace {

constexpr std::array kRules = {
    RuleInfo{Rule::UnreadableFile, "unreadable-file", "The file cannot be read as a document.",
             "Name an existing regular file (or a pipe) that the account may read."},
    RuleInfo{Rule::YamlSyntax, "yaml-syntax", "The text is not valid YAML.",
             "Correct the YAML at the place named; quote values that hold ':', '#', '[' or '{'."},
    RuleInfo{Rule::DuplicateKey, "duplicate-key", "A mapping holds the same key twice.",
             "Keep one entry of the key and remove or rename the other."},
    RuleInfo{Rule::AliasCycle, "alias-cycle", "An alias refers to a node that contains it.",
             "Point the alias at a node outside it, or write the values out."},
    RuleInfo{Rule::TooDeep, "too-deep", "The document nests collections deeper than marvik reads.",
             "Flatten the nesting; a document of containers needs only a few levels."},
    RuleInfo{Rule::TooLarge, "too-large",
             "The document, its aliases or its filled-in placeholders exceed marvik's bounds.",
             "Shorten the document, or use fewer aliases and placeholders that expand."},
    RuleInfo{Rule::NulByte, "nul-byte", "The text or a value contains a NUL byte.",
             "Remove the NUL byte (or its escape \\0) from the value."},
    RuleInfo{Rule::MultipleDocuments, "multiple-documents",
             "The file holds more than one YAML document; marvik reads only the first.",
             "Remove the '---' and what follows it, or put each document in a file of its own."},
    RuleInfo{Rule::WrongKind, "wrong-kind", "A value or key is not of the kind its place takes.",
             "Write a text, a list or a mapping, as the message says the place expects."},
    RuleInfo{Rule::UnknownKey, "unknown-key", "A key that marvik does not know; create ignores it.",
             "Correct the key's spelling (the message may suggest one) or remove the key."},
    RuleInfo{Rule::BadName, "bad-name", "A pod or container name that podman would refuse.",
             "Begin the name with a letter or digit, use only letters, digits, '_', '.' and '-', "
             "keep it short."},
    RuleInfo{Rule::BadImage, "bad-image",
             "An image reference that podman would take for an option.",
             "Write the image reference without a leading '-'."},
    RuleInfo{Rule::NoImage, "no-image", "A container without an image; create skips it.",
             "Give the container an image, or remove the container."},
    RuleInfo{Rule::NoContainers, "no-containers",
             "The document has no containers mapping; create stops on it.",
             "Add a 'containers' mapping of container names to their settings."},
    RuleInfo{
        Rule::UndeclaredVar, "undeclared-var",
        "A placeholder {name} names no variable of init.vars; create would keep it as written.",
        "Declare the variable under init.vars, or correct the placeholder's name."},
    RuleInfo{
        Rule::VarOrder, "var-order",
        "A value holds a placeholder of a variable declared before its own; it stays unfilled.",
        "Declare the variable after the variable whose value holds its placeholder."},
    RuleInfo{Rule::VarCycle, "var-cycle", "Variables of init.vars refer to each other in a cycle.",
             "Break the cycle: let one of the values hold a text instead of the placeholder."},
    RuleInfo{Rule::UnusedVar, "unused-var", "A variable of init.vars that nothing uses.",
             "Remove the variable, or use its placeholder where it was meant to go."},
    RuleInfo{Rule::VarBreaksYaml, "var-breaks-yaml",
             "The document is no longer valid YAML once the placeholders are filled in.",
             "Quote the placeholder in the document, or change the variable's value."},
    RuleInfo{Rule::ArgsSyntax, "args-syntax",
             "serviceArgs or podmanArgs cannot be split into words.",
             "Close every quote and write only valid escapes in the command line."},
    RuleInfo{Rule::UnitValue, "unit-value", "A value that a line of the unit file cannot hold.",
             "Remove line breaks and other characters the message names from the value."},
    RuleInfo{Rule::DroppedArg, "dropped-arg",
             "A podmanArgs word that the unit does not carry in systemd mode.",
             "Use a container key for the setting, or run without systemd (--withoutSystemd)."},
    RuleInfo{Rule::UnusedPorts, "unused-ports",
             "Ports of a pod member; the pod publishes the ports, not its containers.",
             "Move the ports to pod.ports, or remove them from the container."},
    RuleInfo{Rule::DuplicatePort, "duplicate-port",
             "A host port that two containers or a container and the pod publish.",
             "Give each container a host port of its own."},
    RuleInfo{Rule::InitCommand, "init-command", "An init command that create runs first.",
             "Nothing to do: validate lists the command and does not run it."},
    RuleInfo{Rule::DroppedPodArg, "dropped-pod-arg",
             "A pod.args word that the .pod unit does not carry in systemd mode.",
             "Remove the word, or run without systemd (--withoutSystemd), where podman pod "
             "create takes every word of pod.args."},
    RuleInfo{Rule::MemberNetwork, "member-network",
             "A pod member's podmanArgs give it a network of its own: it leaves the pod's "
             "network, and the pod's ports do not reach it.",
             "Remove the network option from the container's podmanArgs; give the pod its "
             "network in pod.args (--network=NAME) instead."},
    RuleInfo{Rule::HealthValue, "health-value",
             "A value of a container's health check that podman cannot use, or a check "
             "without its command.",
             "Give health.cmd; write interval, timeout and startPeriod as durations (30s, 1m) "
             "and retries as a whole number."},
};

// Describe and the SARIF rule index take a rule's place in the table.
constexpr bool InEnumOrder() {
  for (size_t i = 0; i < kRules.size(); ++i) {
    if (kRules[i].rule != static_cast<Rule>(i)) return false;
  }
  return kRules.size() == static_cast<size_t>(Rule::HealthValue) + 1;
}
static_assert(InEnumOrder(), "kRules lists every rule once, in the order of the enum");

// The parser's own words: error without "yaml: " and the place after it.
std::string_view ParserWords(std::string_view error) {
  error.remove_prefix(std::string_view("yaml: ").size());
  if (!error.starts_with("line ")) return error;
  const size_t column = error.find(", column ");
  const size_t end = column == std::string_view::npos ? column : error.find(": ", column);
  return end == std::string_view::npos ? error : error.substr(end + 2);
}

}  // namespace

std::span<const RuleInfo> Rules() { return kRules; }

const RuleInfo& Describe(Rule rule) { return kRules.at(static_cast<size_t>(rule)); }

Rule RuleOfReadError(std::string_view error, bool substituted) {
  // The texts are those of ReadDocument, ParseYaml, ParseDocument and
  // ReplacePlaceholders; a unit test makes each of them.
  if (!error.starts_with("yaml: ")) {
    if (error.starts_with("init.vars: ")) return Rule::TooLarge;
    const size_t reason = error.rfind(": the document is larger than ");
    return reason != std::string_view::npos && error.ends_with(" MiB") ? Rule::TooLarge
                                                                       : Rule::UnreadableFile;
  }
  const std::string_view words = ParserWords(error);
  if (words.starts_with("the document nests deeper than ")) return Rule::TooDeep;
  if (words.starts_with("the document expands to more than ") ||
      words.starts_with("the document has more than ")) {
    return Rule::TooLarge;
  }
  if (substituted) return Rule::VarBreaksYaml;
  if (words.starts_with("mapping key \"") &&
      words.find("\" already defined at line ") != std::string_view::npos) {
    return Rule::DuplicateKey;
  }
  if (words.starts_with("alias *") && words.ends_with(" refers to a node that contains it")) {
    return Rule::AliasCycle;
  }
  if (words == "the document contains a NUL byte") return Rule::NulByte;
  if (words == "the top level of the document must be a mapping") return Rule::WrongKind;
  return Rule::YamlSyntax;
}

}  // namespace marvik::config
