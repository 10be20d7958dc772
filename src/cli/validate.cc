// validate: every finding of a document at once, without running anything:
// one line each for people, or one JSON or SARIF document for programs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "base/words.h"
#include "cli/commands.h"
#include "config/checks.h"
#include "config/definitions.h"
#include "config/document.h"
#include "config/rules.h"
#include "config/substitution.h"
#include "deploy/report.h"
#include "podman/pods.h"
#include "podman/ports.h"
#include "quadlet/container_unit.h"
#include "quadlet/pod_unit.h"

namespace marvik::cli {
namespace {

using config::Rule;
using nlohmann::json;

// A finding, or "note" for what validate lists without judging.
struct Line {
  int line;
  int column;
  Rule rule;
  uint32_t order;        // of its adding: the same place keeps that order
  const char* severity;  // "error", "warning" or "note"
  std::string message;
};

// The path as a relative or absolute URI reference: every byte but the
// unreserved ones and "/" percent-encoded, so that a name with a space, "%"
// or ":" reads back as the same path.
std::string PathUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || c == '/') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xf];
    }
  }
  return uri;
}

// SARIF counts a column in UTF-16 code units, the parser in bytes: a
// finding's column on its line of text in those units (its own column when
// the text has no such line or byte). Findings come in the order of the
// text, so one cursor walks the text once for all of them.
class Utf16Columns {
 public:
  explicit Utf16Columns(const std::string& text) : text_(text) {}

  int Of(const Line& at) {
    const int line = at.line;
    const int column = at.column;
    if (line < line_) {
      line_ = 1;
      start_ = 0;
    }
    for (; line_ < line; ++line_) {
      start_ = text_.find('\n', start_);
      if (start_ == std::string::npos) {
        line_ = 1;
        start_ = 0;
        return column;
      }
      ++start_;
    }
    const size_t end = std::min(text_.find('\n', start_), text_.size());
    const auto bytes = static_cast<size_t>(column - 1);
    if (bytes > end - start_) return column;
    int units = 1;
    for (size_t i = start_; i < start_ + bytes; ++i) {
      const auto byte = static_cast<unsigned char>(text_[i]);
      if ((byte & 0xC0) != 0x80) ++units;  // a character begins
      if (byte >= 0xF0) ++units;           // beyond U+FFFF: a surrogate pair
    }
    return units;
  }

 private:
  const std::string& text_;
  int line_ = 1;  // the line that begins at start_
  size_t start_ = 0;
};

// The findings of one document, printed once at the end in the chosen format.
class ValidateReport {
 public:
  ValidateReport(std::string file, std::string format)
      : file_(std::move(file)), format_(std::move(format)) {}

  // The document's text, for SARIF's columns.
  void Text(std::shared_ptr<const std::string> text) { text_ = std::move(text); }

  void Add(int line, int column, const char* severity, Rule rule, const std::string& message) {
    lines_.push_back({std::max(line, 1), std::max(column, 1), rule,
                      static_cast<uint32_t>(lines_.size()), severity, message});
    if (std::string_view(severity) == "error") failed_ = true;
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

  // Every finding in the order of the file, in the chosen format; exit
  // status 1 after an error.
  int Print() {
    // In place: a report of many findings needs no second copy to sort.
    std::sort(lines_.begin(), lines_.end(), [](const Line& a, const Line& b) {
      return std::tuple(a.line, a.column, a.order) < std::tuple(b.line, b.column, b.order);
    });
    if (format_ == "json") {
      WriteWithItems(Json(), "findings", [this](const Line& l) { return Finding(l); });
    } else if (format_ == "sarif") {
      const std::string none;
      Utf16Columns columns(text_ ? *text_ : none);
      WriteWithItems(Sarif(), "results", [&](const Line& l) { return Result(l, columns); });
    } else {
      // A value that the message quotes may hold a line break or a terminal's
      // control sequence: each finding stays on its one line.
      const std::string file = base::EscapeControls(file_);
      for (const Line& l : lines_) {
        std::cout << file << ":" << l.line << ":" << l.column << ": " << l.severity << ": "
                  << base::EscapeControls(l.message) << "\n";
      }
    }
    std::cout.flush();
    return failed_ ? 1 : 0;
  }

 private:
  // Invalid UTF-8 in a name or value is replaced rather than ending the run.
  static std::string Dump(const json& document) {
    return document.dump(2, ' ', false, json::error_handler_t::replace);
  }

  // The value that stands for the list of findings in the envelope.
  static constexpr const char* kItems = "items";

  // Prints the envelope with the findings in place of the member key's
  // kItems, each dumped on its own, so that memory does not grow with their
  // number; the bytes are those of the whole document dumped at once. Every
  // quote inside a dumped text is escaped, so the member is found only where
  // it stands.
  template <typename Item>
  void WriteWithItems(const json& envelope, const std::string& key, Item item) const {
    const std::string text = Dump(envelope);
    const std::string member = json(key).dump() + ": ";
    const size_t at = text.find(member + json(kItems).dump()) + member.size();
    const size_t lineStart = text.rfind('\n', at) + 1;
    const std::string indent(text.find_first_not_of(' ', lineStart) - lineStart + 2, ' ');
    std::cout << text.substr(0, at);
    std::cout << (lines_.empty() ? "[]" : "[\n");
    for (size_t i = 0; i < lines_.size(); ++i) {
      const std::string one = Dump(item(lines_[i]));
      for (size_t from = 0; from < one.size();) {
        const size_t end = std::min(one.find('\n', from), one.size() - 1) + 1;
        std::cout << indent << std::string_view(one).substr(from, end - from);
        from = end;
      }
      std::cout << (i + 1 < lines_.size() ? ",\n" : "\n");
    }
    if (!lines_.empty()) std::cout << std::string_view(indent).substr(2) << "]";
    std::cout << std::string_view(text).substr(at + json(kItems).dump().size()) << "\n";
  }

  json Finding(const Line& l) const {
    return {{"file", file_},
            {"line", l.line},
            {"column", l.column},
            {"severity", l.severity},
            {"rule", config::Describe(l.rule).id},
            {"message", l.message}};
  }

  json Json() const {
    return {{"format_version", kReportFormatVersion},
            {"command", "validate"},
            {"file", file_},
            {"result", failed_ ? "failed" : "ok"},
            {"findings", kItems}};
  }

  json Result(const Line& l, Utf16Columns& columns) const {
    json region = {{"startLine", l.line}, {"startColumn", columns.Of(l)}};
    json location = {{"physicalLocation",
                      {{"artifactLocation", {{"uri", PathUri(file_)}}}, {"region", region}}}};
    return {{"ruleId", config::Describe(l.rule).id},
            {"ruleIndex", static_cast<int>(l.rule)},
            {"level", l.severity},
            {"message", {{"text", l.message}}},
            {"locations", json::array({location})}};
  }

  // SARIF 2.1.0: one run of marvik with every rule it has, and a result per
  // finding that names its rule by id and by index into that list.
  json Sarif() const {
    json rules = json::array();
    for (const config::RuleInfo& rule : config::Rules()) {
      rules.push_back({{"id", rule.id},
                       {"shortDescription", {{"text", rule.summary}}},
                       {"help", {{"text", rule.help}}}});
    }
    json driver = {{"name", "marvik"}, {"version", base::settings::Version}, {"rules", rules}};
    return {{"$schema",
             "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/"
             "sarif-schema-2.1.0.json"},
            {"version", "2.1.0"},
            {"runs", json::array({{{"tool", {{"driver", driver}}}, {"results", kItems}}})}};
  }

  std::string file_;
  std::string format_;  // "text", "json" or "sarif"
  std::shared_ptr<const std::string> text_;
  std::vector<Line> lines_;
  bool failed_ = false;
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
                        std::string_view podmanArgs, const std::string& pod,
                        ValidateReport& report) {
  const std::string inUnit = quadlet::extractArgumentValue(podmanArgs, "--network");
  for (const auto& [option, count] : config::NetworkOptions(podmanArgs)) {
    const bool bothModes = !inUnit.empty() && option == "--network=" + inUnit;
    report.Add(config::FieldPlace(entry, "podmanArgs"), "warning", Rule::MemberNetwork,
               "podmanArgs option '" + option + "'" + config::Times(count) + " of container " +
                   name + " takes it out of the network of pod " + pod +
                   ", whose ports then do not reach it " +
                   (bothModes ? "(in both modes)"
                              : "(with --withoutSystemd; its unit leaves the option out)"));
  }
}

// What only a container's read definition shows: values for unit lines,
// quotes, words systemd mode drops, ports. Its image, command lines and env
// entries are texts.
void CheckDefinition(const config::ContainerEntry& entry, const config::ContainerDefinition& c,
                     const config::ContainerTexts& texts, const std::string& pod,
                     ValidateReport& report, std::map<std::string, std::string>& hostPorts) {
  const auto name = config::FieldPlace(entry, "");
  // Command lines first, at their own places; the unit's other values only
  // when those split, so that one fault is told once.
  bool split = true;
  for (const auto& [key, text] :
       {std::pair{"serviceArgs", texts.serviceArgs}, std::pair{"podmanArgs", texts.podmanArgs}}) {
    if (std::string problem = base::WordsProblem(text); !problem.empty()) {
      report.Add(config::FieldPlace(entry, key), "error", Rule::ArgsSyntax,
                 "containers." + c.name + "." + key + " " + problem);
      split = false;
    }
  }
  if (base::Status unit = quadlet::ContainerUnitProblem(c, texts, pod); split && !unit) {
    report.Add(name, "error", Rule::UnitValue, unit.error());
  }
  for (const auto& [word, count] : quadlet::UncarriedWords(texts.podmanArgs)) {
    report.Add(config::FieldPlace(entry, "podmanArgs"), "warning", Rule::DroppedArg,
               "podmanArgs word '" + word + "'" + config::Times(count) + " of container " + c.name +
                   " is not carried into its unit (systemd mode takes only --userns= and "
                   "--network=)");
  }
  if (!pod.empty()) CheckMemberNetwork(entry, c.name, texts.podmanArgs, pod, report);
  if (c.ports.empty()) return;
  const auto ports = config::FieldPlace(entry, "ports");
  if (!pod.empty()) {
    report.Add(ports, "warning", Rule::UnusedPorts,
               "ports of container " + c.name + " are not used: it is a member of pod " + pod +
                   ", whose pod.ports publish the ports");
    return;
  }
  // Each port published before is one finding, with how often it repeats.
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
    report.Add(ports, "warning", Rule::DuplicatePort, message + config::Times(count));
  }
}

// The pod's values as create takes them: its args split in both modes, every
// value fits its unit line in systemd mode, and what of args the unit leaves out.
void CheckPodDefinition(const config::Document& document, const config::PodDefinition& pod,
                        ValidateReport& report) {
  const config::Value* value = document.Root().Find("pod");
  const config::Value* args = value != nullptr ? value->Find("args") : nullptr;
  if (base::Status split = podman::CheckPodValues(pod); !split) {
    const config::Value* at = args != nullptr ? args : value;
    report.Add(at->line, at->column, "error", Rule::ArgsSyntax, split.error());
    return;
  }
  if (base::Expected<std::string> unit = quadlet::PodUnitText(pod); !unit) {
    report.Add(value->line, value->column, "error", Rule::UnitValue,
               "Pod " + pod.name + ": " + unit.error());
  }
  if (args == nullptr) return;
  for (const auto& [word, count] : quadlet::UncarriedWords(pod.args)) {
    report.Add(args->line, args->column, "warning", Rule::DroppedPodArg,
               "pod.args word '" + word + "'" + config::Times(count) + " of pod " + pod.name +
                   " is not carried into its unit (systemd mode takes only --userns= and "
                   "--network=; with --withoutSystemd, podman pod create gets every word)");
  }
}

int Validate(const std::string& path, const std::string& format) {
  ValidateReport report(path, format);
  base::Expected<std::string> read = config::ReadDocument(path);
  if (!read) {
    report.Add(1, 1, "error", config::RuleOfReadError(read.error(), false), read.error());
    return report.Print();
  }
  // SARIF's columns read the text to the end; otherwise the document alone
  // holds it, and lets it go once the filled-in text is made.
  auto text = std::make_shared<const std::string>(std::move(*read));
  if (format == "sarif") report.Text(text);
  base::Expected<config::Document> original =
      config::ParseDocument(std::move(text), config::FurtherDocuments::Look);
  if (!original) {
    report.AddParseError(original.error(), false);
    return report.Print();
  }
  if (original->furtherLine > 0) {
    report.Add(original->furtherLine, original->furtherColumn, "error", Rule::MultipleDocuments,
               "the file holds more than one YAML document; create reads only the first");
  }
  report.Add(config::CheckTopLevel(*original));
  report.Add(config::CheckInit(*original));
  report.Add(config::CheckPod(*original));

  if (base::Expected<base::StringList> commands = config::ReadInitCommands(*original)) {
    const config::Value* init = original->Root().Find("init");
    const config::Value* list = init != nullptr ? init->Find("commands") : nullptr;
    for (size_t i = 0; i < commands->size(); ++i) {
      const config::Value& at = list->Items()[i];
      report.Add(at.line, at.column, "note", Rule::InitCommand,
                 "init command, not run: " + (*commands)[i]);
    }
  }
  base::Expected<base::StringMap> vars = config::ReadInitVars(*original);
  const base::StringMap noVars;
  const base::StringMap& used = vars ? *vars : noVars;
  const base::Expected<config::PodDefinition> pod = config::ReadPodDefinition(*original);
  const std::string podName = pod ? pod->name : "";

  // Every text of the file's own parse that is wanted is read here: it keeps
  // only its places once the filled-in text is made.
  const std::vector<bool> varsUsed = config::UsedVariables(*original, used);
  base::Expected<config::Document> substituted = config::SubstituteKeepingShape(*original, used);
  if (!substituted) {
    report.AddParseError(substituted.error(), true);
    return report.Print();
  }
  report.Add(config::CheckContainers(*substituted, &*original));
  report.Add(config::CheckVariables(*substituted, *original, used, varsUsed));
  if (!config::ListContainerNames(*substituted).ok()) {
    const config::Value* containers = substituted->Containers();
    if (containers == nullptr || containers->kind == config::Kind::Null) {
      report.Add(1, 1, "warning", Rule::NoContainers,
                 "the document has no containers: create stops with \"Config file has no "
                 "'containers' mapping of container names to settings\"");
    }
    return report.Print();
  }

  if (pod && !podName.empty()) CheckPodDefinition(*original, *pod, report);
  std::map<std::string, std::string> hostPorts;
  if (pod && !podName.empty()) {
    for (const auto& publish : pod->ports) {
      const std::string port = podman::HostPort(publish);
      if (!port.empty()) hostPorts.emplace(port + "/" + Protocol(publish), "pod " + podName);
    }
  }
  config::ContainerTexts texts;
  for (const auto& entry : config::ContainerEntries(*substituted, &*original)) {
    if (entry.entry->key.kind != config::Kind::Text) continue;
    base::Expected<config::ContainerDefinition> c =
        config::ReadContainerDefinition(*substituted, std::string(entry.entry->key.text), texts);
    // A refused definition has its findings already.
    if (!c || texts.image.empty()) continue;
    CheckDefinition(entry, *c, texts, podName, report, hostPorts);
  }
  return report.Print();
}

}  // namespace

void RunValidate(const GlobalOptions& global, const std::string& config) {
  if (int status = Validate(config, global.output); status != 0) throw base::ExitRequest{status};
}

}  // namespace marvik::cli
