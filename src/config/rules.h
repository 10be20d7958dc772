// The causes of validate's findings. Each has an identifier that stays the
// same from release to release, so that a report's reader can count, filter
// or silence findings by cause, and one line of help; the reports take both
// from here.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace marvik::config {

enum class Rule {
  UnreadableFile,
  YamlSyntax,
  DuplicateKey,
  AliasCycle,
  TooDeep,
  TooLarge,
  NulByte,
  MultipleDocuments,
  WrongKind,
  UnknownKey,
  BadName,
  BadImage,
  NoImage,
  NoContainers,
  UndeclaredVar,
  VarOrder,
  VarCycle,
  UnusedVar,
  VarBreaksYaml,
  ArgsSyntax,
  UnitValue,
  DroppedArg,
  UnusedPorts,
  DuplicatePort,
  InitCommand,
  // New rules go last: a rule keeps its place, and with it its SARIF index.
  DroppedPodArg,
  MemberNetwork,
  HealthValue,  // the last; rules.cc's table follows this order
};

struct RuleInfo {
  Rule rule;
  std::string_view id;       // kebab-case, never changed once released
  std::string_view summary;  // what a finding of the rule means
  std::string_view help;     // what to do about it
};

// Every rule, in the order of the enum.
std::span<const RuleInfo> Rules();
const RuleInfo& Describe(Rule rule);

// The rule of an error that reading a document ended with: the file's own
// (ReadDocument), the parser's (ParseDocument) or the substitution's.
// substituted: the text parsed was the one after substitution of init.vars.
Rule RuleOfReadError(std::string_view error, bool substituted);

}  // namespace marvik::config
