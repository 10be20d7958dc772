#include "deploy/validate.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "base/words.h"
#include "config/checks.h"
#include "config/definitions.h"
#include "config/document.h"
#include "config/substitution.h"
#include "deploy/desired.h"
#include "podman/pods.h"
#include "podman/ports.h"
#include "quadlet/container_unit.h"

namespace marvik::deploy::validate {
namespace {

using config::Rule;

// The findings as they are found.
class Findings {
 public:
  void Add(int line, int column, const char* severity, Rule rule, const std::string& message) {
    report_.findings.push_back({std::max(line, 1), std::max(column, 1), rule,
                                static_cast<uint32_t>(report_.findings.size()), severity, message});
    if (std::string_view(severity) == "error") report_.failed = true;
  }
  void Add(const config::Finding& f) {
    Add(f.line, f.column, f.severity == config::Severity::Error ? "error" : "warning", f.rule,
        f.message);
  }
  void Add(const config::Findings& findings) {
    for (const auto& f : findings) Add(f);
  }
  void Add(std::pair<int, int> place, const char* severity, Rule rule, const std::string& message) {
    Add(place.first, place.second, severity, rule, message);
  }

  // A parser's "yaml: line L, column C: message" at its place; the text
  // after substitution has the file's lines as far as the values allow.
  void AddParseError(const std::string& error, bool substituted) {
    const std::string prefix = substituted ? "after substitution of init.vars: " : "";
    int line = 1;
    int column = 1;
    int consumed = 0;
    std::string message = error;
    if (std::sscanf(error.c_str(), "yaml: line %d, column %d: %n", &line, &column, &consumed) ==
            2 &&
        consumed > 0) {
      message = error.substr(static_cast<size_t>(consumed));
    } else if (error.rfind("yaml: ", 0) == 0) {
      message = error.substr(6);
    }
    Add(line, column, "error", config::RuleOfReadError(error, substituted), prefix + message);
  }

  void KeepText(std::shared_ptr<const std::string> text) { report_.text = std::move(text); }
  Report Done() { return std::move(report_); }

 private:
  Report report_;
};

// The protocol of a publish notation, for telling two host ports apart.
std::string Protocol(const std::string& publish) {
  const size_t slash = publish.rfind('/');
  return slash == std::string::npos ? "tcp" : publish.substr(slash + 1);
}

// A pod member's own network leaves the pod's, which its ports lead to. In
// systemd mode only the option that becomes the unit's Network= line does
// so; with --withoutSystemd podman run takes every word.
void CheckMemberNetwork(const config::ContainerEntry& entry, const std::string& name,
                        std::string_view podmanArgs, const std::string& pod, Findings& found) {
  const std::string inUnit = quadlet::extractArgumentValue(podmanArgs, "--network");
  for (const auto& [option, count] : config::NetworkOptions(podmanArgs)) {
    const bool bothModes = !inUnit.empty() && option == "--network=" + inUnit;
    found.Add(config::FieldPlace(entry, "podmanArgs"), "warning", Rule::MemberNetwork,
              "podmanArgs option '" + option + "'" + config::Times(count) + " of container " +
                  name + " takes it out of the network of pod " + pod +
                  ", whose ports then do not reach it " +
                  (bothModes ? "(in both modes)"
                             : "(with --withoutSystemd; its unit leaves the option out)"));
  }
}

// Each host port that the container publishes again, with how often, after
// hostPorts (port/protocol: who published it first).
void CheckHostPorts(const config::ContainerEntry& entry, const config::ContainerDefinition& c,
                    Findings& found, std::map<std::string, std::string>& hostPorts) {
  base::FirstSeenCounts<std::string> again;
  for (const auto& publish : c.ports) {
    const std::string port = podman::HostPort(publish);
    if (port.empty()) continue;
    auto [it, added] = hostPorts.emplace(port + "/" + Protocol(publish), "container " + c.name);
    if (added) continue;
    again.Add("host port " + port + " of container " + c.name + " is also published by " +
              it->second);
  }
  for (const auto& [message, count] : again.Items()) {
    found.Add(config::FieldPlace(entry, "ports"), "warning", Rule::DuplicatePort,
              message + config::Times(count));
  }
}

// What only a container's read definition shows: values for unit lines,
// quotes, words systemd mode drops, ports. Its image, command lines and env
// entries are texts.
void CheckDefinition(const config::ContainerEntry& entry, const config::ContainerDefinition& c,
                     const config::ContainerTexts& texts, const std::string& pod, Findings& found,
                     std::map<std::string, std::string>& hostPorts) {
  // Command lines first, at their own places; the unit's other values only
  // when those split, so that one fault is told once.
  bool split = true;
  for (const auto& [key, text] :
       {std::pair{"serviceArgs", texts.serviceArgs}, std::pair{"podmanArgs", texts.podmanArgs}}) {
    if (std::string problem = base::WordsProblem(text); !problem.empty()) {
      found.Add(config::FieldPlace(entry, key), "error", Rule::ArgsSyntax,
                "containers." + c.name + "." + key + " " + problem);
      split = false;
    }
  }
  if (base::Status unit = ContainerUnitProblem(c, texts, pod); split && !unit) {
    found.Add(config::FieldPlace(entry, ""), "error", Rule::UnitValue, unit.error());
  }
  for (const auto& [word, count] : quadlet::UncarriedWords(texts.podmanArgs)) {
    found.Add(config::FieldPlace(entry, "podmanArgs"), "warning", Rule::DroppedArg,
              "podmanArgs word '" + word + "'" + config::Times(count) + " of container " + c.name +
                  " is not carried into its unit (systemd mode takes only --userns= and "
                  "--network=)");
  }
  if (!pod.empty()) CheckMemberNetwork(entry, c.name, texts.podmanArgs, pod, found);
  if (c.ports.empty()) return;
  if (!pod.empty()) {
    found.Add(config::FieldPlace(entry, "ports"), "warning", Rule::UnusedPorts,
              "ports of container " + c.name + " are not used: it is a member of pod " + pod +
                  ", whose pod.ports publish the ports");
    return;
  }
  CheckHostPorts(entry, c, found, hostPorts);
}

// The pod's values as create takes them: its args split in both modes, every
// value fits its unit line in systemd mode, and what of args the unit leaves out.
void CheckPodDefinition(const config::Document& document, const config::PodDefinition& pod,
                        Findings& found) {
  const config::Value* value = document.Root().Find("pod");
  const config::Value* args = value != nullptr ? value->Find("args") : nullptr;
  if (base::Status split = podman::CheckPodValues(pod); !split) {
    const config::Value* at = args != nullptr ? args : value;
    found.Add(at->line, at->column, "error", Rule::ArgsSyntax, split.error());
    return;
  }
  if (base::Expected<quadlet::PlannedUnit> unit = PodUnit(pod); !unit) {
    found.Add(value->line, value->column, "error", Rule::UnitValue,
              "Pod " + pod.name + ": " + unit.error());
  }
  if (args == nullptr) return;
  for (const auto& [word, count] : quadlet::UncarriedWords(pod.args)) {
    found.Add(args->line, args->column, "warning", Rule::DroppedPodArg,
              "pod.args word '" + word + "'" + config::Times(count) + " of pod " + pod.name +
                  " is not carried into its unit (systemd mode takes only --userns= and "
                  "--network=; with --withoutSystemd, podman pod create gets every word)");
  }
}

// The init commands, each where it stands.
void NoteInitCommands(const config::Document& original, Findings& found) {
  base::Expected<base::StringList> commands = config::ReadInitCommands(original);
  if (!commands) return;
  const config::Value* init = original.Root().Find("init");
  const config::Value* list = init != nullptr ? init->Find("commands") : nullptr;
  for (size_t i = 0; i < commands->size(); ++i) {
    const config::Value& at = list->Items()[i];
    found.Add(at.line, at.column, "note", Rule::InitCommand,
              "init command, not run: " + (*commands)[i]);
  }
}

// The pod and every container that has an image, each read as create reads
// it; the host ports that the pod publishes come first.
void CheckDefinitions(const config::Document& original, const config::Document& substituted,
                      const base::Expected<config::PodDefinition>& pod, Findings& found) {
  const std::string podName = pod ? pod->name : "";
  std::map<std::string, std::string> hostPorts;
  if (!podName.empty()) {
    CheckPodDefinition(original, *pod, found);
    for (const auto& publish : pod->ports) {
      const std::string port = podman::HostPort(publish);
      if (!port.empty()) hostPorts.emplace(port + "/" + Protocol(publish), "pod " + podName);
    }
  }
  config::ContainerTexts texts;
  for (const auto& entry : config::ContainerEntries(substituted, &original)) {
    if (entry.entry->key.kind != config::Kind::Text) continue;
    base::Expected<config::ContainerDefinition> c =
        config::ReadContainerDefinition(substituted, std::string(entry.entry->key.text), texts);
    // A refused definition has its findings already.
    if (!c || texts.image.empty()) continue;
    CheckDefinition(entry, *c, texts, podName, found, hostPorts);
  }
}

// After the file's own parse: its sections, then the text with init.vars
// filled in and its containers.
void CheckParsed(config::Document& original, Findings& found) {
  if (original.furtherLine > 0) {
    found.Add(original.furtherLine, original.furtherColumn, "error", Rule::MultipleDocuments,
              "the file holds more than one YAML document; create reads only the first");
  }
  found.Add(config::CheckTopLevel(original));
  found.Add(config::CheckInit(original));
  found.Add(config::CheckPod(original));
  NoteInitCommands(original, found);
  base::Expected<base::StringMap> vars = config::ReadInitVars(original);
  const base::StringMap noVars;
  const base::StringMap& used = vars ? *vars : noVars;
  const base::Expected<config::PodDefinition> pod = config::ReadPodDefinition(original);

  // Every text of the file's own parse that is wanted is read here: it keeps
  // only its places once the filled-in text is made.
  const std::vector<bool> varsUsed = config::UsedVariables(original, used);
  base::Expected<config::Document> substituted = config::SubstituteKeepingShape(original, used);
  if (!substituted) {
    found.AddParseError(substituted.error(), true);
    return;
  }
  found.Add(config::CheckContainers(*substituted, &original));
  found.Add(config::CheckVariables(*substituted, original, used, varsUsed));
  if (!config::ListContainerNames(*substituted).ok()) {
    const config::Value* containers = substituted->Containers();
    if (containers == nullptr || containers->kind == config::Kind::Null) {
      found.Add(1, 1, "warning", Rule::NoContainers,
                "the document has no containers: create stops with \"Config file has no "
                "'containers' mapping of container names to settings\"");
    }
    return;
  }
  CheckDefinitions(original, *substituted, pod, found);
}

}  // namespace

Report Check(const std::string& path, bool keepText) {
  Findings found;
  base::Expected<std::string> read = config::ReadDocument(path);
  if (!read) {
    found.Add(1, 1, "error", config::RuleOfReadError(read.error(), false), read.error());
    return found.Done();
  }
  // Unless the caller keeps it, the document alone holds the text, and lets
  // it go once the filled-in text is made.
  auto text = std::make_shared<const std::string>(std::move(*read));
  if (keepText) found.KeepText(text);
  base::Expected<config::Document> original =
      config::ParseDocument(std::move(text), config::FurtherDocuments::Look);
  if (!original) {
    found.AddParseError(original.error(), false);
    return found.Done();
  }
  CheckParsed(*original, found);
  return found.Done();
}

}  // namespace marvik::deploy::validate
