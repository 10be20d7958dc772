#include "quadlet/container_unit.h"

#include <array>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <tuple>
#include <utility>

#include "base/text.h"
#include "base/words.h"
#include "config/definitions.h"
#include "config/health.h"
#include "config/names.h"
#include "quadlet/escape.h"
#include "quadlet/paths.h"

namespace marvik::quadlet {
namespace {

// The joined flags of an argument text that become unit lines.
constexpr std::pair<const char*, Key> kNamespaceKeys[] = {{"--userns", Key::UserNS},
                                                          {"--network", Key::Network}};

// A value as written, and the name in it that the generator looks at.
struct NamedValue {
  std::string_view written;
  std::string_view name;
};

// The generator takes a name with one of these endings for one of its own
// units, and makes no service when there is no such unit: the value named,
// or "".
std::string QuadletUnitNameProblem(NamedValue value,
                                   std::initializer_list<std::string_view> endings) {
  for (const std::string_view ending : endings) {
    if (value.name.ends_with(ending)) {
      return "\"" + std::string(value.written) + "\" ends in \"" + std::string(ending) +
             "\", which the Quadlet generator takes for the name of a Quadlet unit";
    }
  }
  return "";
}

// The generator changes a Volume= source that is empty (the volume becomes an
// anonymous one) or begins with "." (made absolute against the unit's folder),
// so the container would not get what the document says.
std::string VolumeSourceProblem(std::string_view volume) {
  const size_t colon = volume.find(':');
  if (colon == std::string_view::npos) return "";
  const std::string_view source = volume.substr(0, colon);
  if (source.empty()) {
    return "\"" + std::string(volume) +
           "\" has an empty source, which the Quadlet generator drops (the container would get "
           "an anonymous volume)";
  }
  if (source.front() == '.') {
    return "\"" + std::string(volume) +
           "\" has a relative source, which the Quadlet generator takes against the unit's "
           "folder: write an absolute path";
  }
  // A host path is taken as it is.
  if (source.front() != '/') return QuadletUnitNameProblem({volume, source}, {".volume"});
  return "";
}

// Whether word is flag=value, the joined form.
bool Joined(std::string_view word, std::string_view flag) {
  return word.size() > flag.size() && word.substr(0, flag.size()) == flag &&
         word[flag.size()] == '=';
}

// The value of the first word flag=value of args for each flag, in one
// reading of the words; all empty when args do not split.
template <std::size_t N>
std::array<std::string, N> JoinedValues(std::string_view args,
                                        const std::array<std::string_view, N>& flags) {
  std::array<std::string, N> values;
  std::array<bool, N> found{};
  base::WordReader words(args);
  std::string_view word;
  while (words.Next(word)) {
    for (std::size_t k = 0; k < N; ++k) {
      if (found[k] || !Joined(word, flags[k])) continue;
      values[k] = std::string(word.substr(flags[k].size() + 1));
      found[k] = true;
    }
  }
  if (!words.error().empty()) return {};
  return values;
}

std::array<std::string, std::size(kNamespaceKeys)> NamespaceValues(std::string_view args) {
  std::array<std::string_view, std::size(kNamespaceKeys)> flags;
  for (std::size_t k = 0; k < flags.size(); ++k) flags[k] = kNamespaceKeys[k].first;
  return JoinedValues(args, flags);
}

}  // namespace

std::string extractArgumentValue(std::string_view args, std::string_view flag) {
  return JoinedValues(args, std::array<std::string_view, 1>{flag})[0];
}

std::string NamespaceLines(std::string_view args) {
  std::string lines;
  const auto values = NamespaceValues(args);
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (!values[k].empty()) lines += UnitLine(kNamespaceKeys[k].second, values[k]).text + "\n";
  }
  return lines;
}

std::string NamespaceProblem(std::string_view args) {
  std::string problem = LineProblem(args);
  if (problem.empty()) problem = base::WordsProblem(args);
  if (!problem.empty()) return problem;
  const auto values = NamespaceValues(args);
  for (std::size_t k = 0; k < values.size() && problem.empty(); ++k) {
    if (values[k].empty()) continue;
    problem = UnitLine(kNamespaceKeys[k].second, values[k]).error;
    if (problem.empty() && kNamespaceKeys[k].second == Key::Network) {
      const std::string written = std::string(kNamespaceKeys[k].first) + "=" + values[k];
      const std::string_view network = values[k];
      problem = QuadletUnitNameProblem({written, network.substr(0, network.find(':'))},
                                       {".network", ".container"});
    }
  }
  return problem;
}

std::vector<std::pair<std::string, size_t>> UncarriedWords(std::string_view args) {
  base::FirstSeenCounts<std::string> left;
  bool seen[std::size(kNamespaceKeys)] = {};
  base::WordReader words(args);
  std::string_view word;
  while (words.Next(word)) {
    bool carried = false;
    for (std::size_t k = 0; k < std::size(kNamespaceKeys); ++k) {
      if (!Joined(word, kNamespaceKeys[k].first)) continue;
      // Only the first word of each flag counts, as in extractArgumentValue.
      carried = !seen[k] && word.back() != '=';
      seen[k] = true;
      break;
    }
    if (!carried) left.Add(word);
  }
  // A text that does not split has no words.
  if (!words.error().empty()) return {};
  return left.Items();
}

namespace {

// The lines of a unit, or only their errors when withText is false, and the
// first value whose line would not carry it.
class UnitLines {
 public:
  explicit UnitLines(bool withText) : withText_(withText) {}

  bool withText() const { return withText_; }

  void Note(const std::string& where, const std::string& why) {
    if (!problem_.empty() || why.empty()) return;
    key_ = where;
    problem_ = why;
  }

  std::string Of(const std::string& where, const Line& text) {
    Note(where, text.error);
    return withText_ ? text.text + "\n" : std::string();
  }

  // A key's line, or only its error.
  std::string Value(const std::string& where, Key unitKey, std::string_view value) {
    return Of(where,
              withText_ ? UnitLine(unitKey, value) : Line{"", UnitLineProblem(unitKey, value)});
  }

  std::string Values(const std::string& where, Key unitKey, const base::StringList& values) {
    std::string text;
    for (const auto& value : values) text += Value(where, unitKey, value);
    return text;
  }

  // A variable's line, or only its error.
  std::string Assignment(const std::string& where, std::string_view unitKey,
                         std::string_view variable, std::string_view value) {
    return Of(where, withText_ ? AssignmentLine(unitKey, variable, value)
                               : Line{"", AssignmentProblem(variable, value)});
  }

  // The refusal of the first value noted, naming the container.
  base::Status Carried(const std::string& container) const {
    if (problem_.empty()) return {};
    return base::Error{"Container " + container + ": the value of " + key_ + " " + problem_};
  }

 private:
  bool withText_;
  std::string key_;
  std::string problem_;
};

std::string EnvLines(UnitLines& lines, const config::EnvView& env) {
  std::string text;
  for (const auto& [variable, value] : env) {
    const std::string where = "env." + std::string(variable);
    const std::string upper = base::ToUpper(std::string(variable));
    lines.Note("env", config::EnvNameProblem(variable));
    lines.Note("env", AssignmentProblem(upper, ""));
    text += lines.Assignment(where, "Environment", upper, value);
    text += lines.Assignment(where, "Label", upper, value);
  }
  return text;
}

// The health check's lines, the start's wait for it (Podman 5 and later)
// and a start timeout that leaves systemd waiting as long as marvik does.
std::string HealthLines(UnitLines& lines, const base::StringMap& health, bool notifyHealthy) {
  base::Expected<std::optional<config::HealthCheck>> read = config::ReadHealth(health);
  if (!read) {
    // "the value of health.<key> <problem>"
    const std::string text = read.error().substr(std::string_view("the value of ").size());
    const size_t blank = text.find(' ');
    lines.Note(text.substr(0, blank), text.substr(blank + 1));
    return "";
  }
  if (!*read) return "";
  const config::HealthCheck& check = **read;
  std::string text = lines.Value("health.cmd", Key::HealthCmd, check.ExecForm());
  const std::tuple<const char*, Key, const std::string*> values[] = {
      {"health.interval", Key::HealthInterval, &check.interval},
      {"health.timeout", Key::HealthTimeout, &check.timeout},
      {"health.startPeriod", Key::HealthStartPeriod, &check.startPeriod},
      {"health.retries", Key::HealthRetries, &check.retries}};
  for (const auto& [where, key, value] : values) {
    if (!value->empty()) text += lines.Value(where, key, *value);
  }
  if (notifyHealthy) text += "Notify=healthy\n";
  return text + "\n[Service]\nTimeoutStartSec=" + std::to_string(check.DefaultWaitSeconds()) + "\n";
}

std::string PortLines(UnitLines& lines, const base::StringList& ports, bool inPod) {
  std::string text;
  for (const auto& port : ports) {
    // With a pod the ports reach no line.
    if (!inPod) text += lines.Value("ports", Key::PublishPort, port);
    lines.Note("ports", LineProblem(port));
  }
  return text;
}

// The unit's text, or only its error when withText is false, which keeps
// the lines of a large document from being held at all.
base::Expected<std::string> Unit(const config::ContainerDefinition& c,
                                 const config::ContainerTexts& texts, const std::string& pod,
                                 bool withText, bool notifyHealthy) {
  if (base::Status valid = config::CheckName(config::NameKind::Container, c.name); !valid) {
    return base::Error{valid.error()};
  }
  // The first value whose line would not carry it is refused: a line break
  // would split the line (and the generator then drops every unit of the
  // folder), other values would reach Podman changed or make the service fail
  // to load. The values are taken in the order of the keys
  // (config::kContainerKeys), which is not the order of their lines, so that
  // the fault reported is the first by key.
  UnitLines lines(withText);
  const std::string name = lines.Value("name", Key::ContainerName, c.name) +
                           lines.Assignment("name", "Environment", "CONTAINER_NAME", c.name);
  const std::string podLine = pod.empty() ? "" : lines.Value("pod", Key::Pod, pod + ".pod");
  const std::string image = lines.Value("image", Key::Image, texts.image);
  lines.Note("image", QuadletUnitNameProblem({texts.image, texts.image}, {".image", ".build"}));
  const std::string exec =
      texts.serviceArgs.empty() ? "" : lines.Value("serviceArgs", Key::Exec, texts.serviceArgs);
  lines.Note("podmanArgs", NamespaceProblem(texts.podmanArgs));
  const std::string env = EnvLines(lines, texts.env);
  const std::string secrets = lines.Values("secrets", Key::Secret, c.secrets);
  const std::string volumes = lines.Values("volumes", Key::Volume, c.volumes);
  for (const auto& volume : c.volumes) lines.Note("volumes", VolumeSourceProblem(volume));
  const std::string caps = lines.Values("cap_add", Key::AddCapability, c.capAdd);
  const std::string ports = PortLines(lines, c.ports, !pod.empty());
  const std::string health = HealthLines(lines, c.health, notifyHealthy);
  if (base::Status carried = lines.Carried(c.name); !carried) return carried.failure();
  if (!lines.withText()) return std::string();
  std::string unit = "[Container]\n" + name + image + "Timezone=Europe/Berlin\n";
  if (c.autoUpdate) unit += "AutoUpdate=registry\n";
  unit += pod.empty() ? ports : podLine;
  unit += exec + NamespaceLines(texts.podmanArgs) + caps + volumes + env;
  unit += "Label=RUNNING_IN_SYSTEMD=true\n";
  unit += secrets;
  unit += health;
  unit += "\n[Install]\nWantedBy=default.target\n";
  return unit;
}

}  // namespace

base::Expected<std::string> ContainerUnitText(const config::ContainerDefinition& c,
                                              const std::string& pod, bool notifyHealthy) {
  return Unit(c, config::TextsOf(c), pod, true, notifyHealthy);
}

base::Status ContainerUnitProblem(const config::ContainerDefinition& c,
                                  const config::ContainerTexts& texts, const std::string& pod) {
  base::Expected<std::string> unit = Unit(c, texts, pod, false, false);
  if (!unit) return base::Error{unit.error()};
  return {};
}

}  // namespace marvik::quadlet
