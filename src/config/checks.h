// The rules a document must follow, each in one place: create refuses a
// document on the first finding it enforces, validate reports them all.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "config/document.h"
#include "config/rules.h"

namespace marvik::config {

enum class Severity { Error, Warning };

struct Finding {
  int line = 0;  // 1-based; 0 when the finding has no place
  int column = 0;
  Severity severity = Severity::Error;
  Rule rule = Rule::YamlSyntax;  // set by every check to its cause
  std::string message;
  // create stops on it; otherwise only validate reports it (create has always
  // read past unknown keys, for example).
  bool refused = true;
};

using Findings = std::vector<Finding>;

// init and its keys, as written.
Findings CheckInit(const Document& document);
// pod and its keys, as written.
Findings CheckPod(const Document& document);
// One entry of "containers". origin is the same entry before substitution,
// whose places are the file's, when the caller has it.
Findings CheckContainer(const Entry& entry, const Entry* origin = nullptr);
// The top level's own keys, and every entry of "containers" (after
// substitution; places from origin where its shape agrees).
Findings CheckTopLevel(const Document& document);
Findings CheckContainers(const Document& substituted, const Document* origin = nullptr);

// Placeholders left in the containers after substitution (errors: create
// would use them literally), one finding per name and text with its count;
// variables whose values refer to each other in a cycle (errors); and
// init.vars that neither a container's text nor the value of a used variable
// holds (warnings). Linear in the document and the variables.
Findings CheckVariables(const Document& substituted, const Document& origin,
                        const base::StringMap& vars);
// Which of vars are used: held by a container's text, or by the value of a
// used variable, wherever filling in finds it. Reads the texts of origin.
std::vector<bool> UsedVariables(const Document& origin, const base::StringMap& vars);
// CheckVariables with used from UsedVariables: it reads no text of origin,
// only its places, so it also takes an origin that kept its shape only.
Findings CheckVariables(const Document& substituted, const Document& origin,
                        const base::StringMap& vars, const std::vector<bool>& used);

// A container's entry after substitution, and the same entry before it when
// the shapes agree (else nullptr).
struct ContainerEntry {
  const Entry* entry;
  const Entry* origin;
};
std::vector<ContainerEntry> ContainerEntries(const Document& substituted, const Document* origin);

// Where a finding about the container's field belongs: the field's value, or
// the container's name when the field is absent; in the file where it can be.
std::pair<int, int> FieldPlace(const ContainerEntry& container, std::string_view key);

// The first finding that create refuses, as an error; success if none.
base::Status FirstRefusal(const Findings& findings);

// Placeholders "{name}" in text: a name of letters, digits and "_.-", not
// part of "${...}" or "{{...}}".
std::vector<std::string> Placeholders(const std::string& text);
// The same, one at a time, without copies; inline, since a value may hold
// millions.
template <typename Visit>
void ForEachPlaceholder(std::string_view text, Visit&& visit) {
  auto nameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  };
  for (size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    if (open > 0 && (text[open - 1] == '$' || text[open - 1] == '{')) continue;
    size_t end = open + 1;
    while (end < text.size() && nameChar(text[end])) ++end;
    if (end == open + 1 || end >= text.size() || text[end] != '}') continue;
    if (end + 1 < text.size() && text[end + 1] == '}') continue;
    visit(text.substr(open + 1, end - open - 1));
  }
}

// The first "{" or "}" from i; find_first_of would test each byte against both.
inline size_t NextBrace(std::string_view text, size_t i) {
  for (; i < text.size(); ++i) {
    if (text[i] == '{' || text[i] == '}') return i;
  }
  return std::string_view::npos;
}

// Every "{name}" that filling in replaces when name is declared: a "{" whose
// next brace is a "}", whatever stands around it ("${x}" and "{{x}}" hold x
// too). visit(open, end, name) gets the place of its "{", the place after
// its "}" and the text between.
template <typename Visit>
void ForEachBraced(std::string_view text, Visit&& visit) {
  for (size_t open = text.find('{'); open != std::string_view::npos;) {
    const size_t next = NextBrace(text, open + 1);
    if (next == std::string_view::npos) return;
    if (text[next] == '{') {
      open = next;
      continue;
    }
    visit(open, next + 1, text.substr(open + 1, next - open - 1));
    open = text.find('{', next + 1);
  }
}

// The network options of a podman command line, --network and its alias
// --net, joined to their value ("--net=x") or followed by it ("--net x"):
// each as written, once where it first stands, with how often it stands
// there. An option without a value is left out; none when args do not split.
std::vector<std::pair<std::string, size_t>> NetworkOptions(std::string_view args);

// " (N times)" for a count above one, else "": what a finding adds when its
// cause repeats.
std::string Times(size_t count);

// The closest of known to key, if close enough to be a likely typing mistake.
std::string ClosestKey(const std::string& key, const std::vector<std::string>& known);

}  // namespace marvik::config
