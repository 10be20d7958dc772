// Unit texts of a container and a pod from arbitrary values. A unit that is
// written at all, read back as the Quadlet generator and the service manager
// read it, must hand Podman the definition's values.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/words.h"
#include "fuzz_input.h"
#include "property.h"
#include "quadlet/container_unit.h"
#include "quadlet/pod_unit.h"
#include "unit_reader.h"

using namespace marvik;
using fuzz::Expect;
using fuzz::Show;
namespace reader = fuzz::reader;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The values of each key of one section, in the order of their lines.
using Section = std::map<std::string, std::vector<std::string>>;

struct Unit {
  std::map<std::string, Section> sections;
  std::string text;

  const std::vector<std::string>& Values(const std::string& section, const std::string& key) {
    return sections[section][key];
  }
};

Unit Parse(const std::string& text, const std::set<std::string>& keys) {
  reader::Got<std::vector<reader::Entry>> entries = reader::ParseUnit(text);
  Expect(entries.ok(), entries.problem + " in\n" + text);
  Unit unit;
  unit.text = text;
  for (const auto& entry : entries.value) {
    const bool known =
        entry.section == "Install" ? entry.key == "WantedBy" : keys.count(entry.key) > 0;
    Expect(known, "the unit has a line " + entry.key + "= in [" + entry.section +
                      "] that carries no value of the definition:\n" + text);
    unit.sections[entry.section][entry.key].push_back(entry.value);
  }
  Expect(unit.Values("Install", "WantedBy") == std::vector<std::string>{"default.target"},
         "the unit is not wanted by default.target:\n" + text);
  return unit;
}

void Same(const std::vector<std::string>& read, const std::vector<std::string>& expected,
          const std::string& what, const Unit& unit) {
  Expect(read == expected, what + " reaches Podman as " + Show(read) + ", not as " +
                               Show(expected) + ", from the unit\n" + unit.text);
}

// Each line's value through a reader of whole values.
std::vector<std::string> Whole(const std::vector<std::string>& values,
                               reader::Got<std::string> (*read)(std::string_view),
                               const std::string& what, const Unit& unit) {
  std::vector<std::string> out;
  for (const auto& value : values) {
    reader::Got<std::string> got = read(value);
    Expect(got.ok(), what + ": " + got.problem + ", in the unit\n" + unit.text);
    out.push_back(std::move(got.value));
  }
  return out;
}

reader::Got<std::string> SingleValue(std::string_view value) {
  return reader::ManagerArgument(reader::Unquoted(value));
}

std::vector<std::string> Words(const std::vector<std::string>& values, reader::Escapes escapes,
                               const std::string& what, const Unit& unit) {
  reader::Got<std::vector<std::string>> got = reader::Arguments(values, escapes);
  Expect(got.ok(), what + ": " + got.problem + ", in the unit\n" + unit.text);
  return got.value;
}

// Assignments as Podman keeps them: a later one of a name replaces an earlier.
std::map<std::string, std::string> LastWins(const Pairs& pairs) {
  std::map<std::string, std::string> map;
  for (const auto& [name, value] : pairs) map[name] = value;
  return map;
}

std::string ShowPairs(const std::map<std::string, std::string>& map) {
  std::vector<std::string> items;
  for (const auto& [name, value] : map) items.push_back(name + "=" + value);
  return Show(items);
}

void SameAssignments(const std::vector<std::string>& values, const Pairs& expected,
                     const std::string& what, const Unit& unit) {
  reader::Got<Pairs> got = reader::Assignments(values);
  Expect(got.ok(), what + ": " + got.problem + ", in the unit\n" + unit.text);
  const auto read = LastWins(got.value);
  const auto want = LastWins(expected);
  Expect(read == want, what + " reach Podman as " + ShowPairs(read) + ", not as " +
                           ShowPairs(want) + ", from the unit\n" + unit.text);
}

// The value of the first word "flag=VALUE" of a podman argument text, the
// one a unit carries; none when it is empty.
std::vector<std::string> Carried(const std::vector<std::string>& words, const std::string& flag) {
  for (const auto& word : words) {
    if (word.rfind(flag + "=", 0) != 0) continue;
    if (word.size() == flag.size() + 1) return {};
    return {word.substr(flag.size() + 1)};
  }
  return {};
}

// The pod's or container's --userns= and --network= values on their lines.
void CheckNamespaces(Unit& unit, const std::string& section, const std::string& args) {
  const base::Words words = base::SplitWords(args);
  Expect(words.ok(), "a unit was written for arguments that do not split: " + args);
  Same(Whole(unit.Values(section, "UserNS"), SingleValue, "UserNS", unit),
       Carried(words.words, "--userns"), "--userns=", unit);
  Same(Whole(unit.Values(section, "Network"), reader::NetworkValue, "Network", unit),
       Carried(words.words, "--network"), "--network=", unit);
}

void CheckContainerUnit(const config::ContainerDefinition& c, const std::string& pod,
                        const std::string& text) {
  Unit unit = Parse(
      text, {"ContainerName", "Image", "Timezone", "AutoUpdate", "PublishPort", "Pod", "Exec",
             "UserNS", "Network", "AddCapability", "Volume", "Environment", "Label", "Secret"});
  const std::string s = "Container";
  Same(Whole(unit.Values(s, "ContainerName"), SingleValue, "ContainerName", unit), {c.name},
       "the name", unit);
  Same(Whole(unit.Values(s, "Image"), reader::ImageValue, "Image", unit), {c.image}, "the image",
       unit);
  Same(unit.Values(s, "Timezone"), {"Europe/Berlin"}, "the time zone", unit);
  Same(unit.Values(s, "AutoUpdate"),
       c.autoUpdate ? std::vector<std::string>{"registry"} : std::vector<std::string>{},
       "autoUpdate", unit);

  // The generator takes the last Exec= line; there must be no other.
  const std::vector<std::string>& exec = unit.Values(s, "Exec");
  Expect(exec.size() <= 1, "the unit has more than one Exec= line:\n" + text);
  const base::Words command = base::SplitWords(c.serviceArgs);
  Expect(command.ok(), "a unit was written for serviceArgs that do not split: " + c.serviceArgs);
  Same(Words(exec, reader::Escapes::Decoded, "Exec", unit), command.words, "serviceArgs", unit);

  CheckNamespaces(unit, s, c.podmanArgs);

  Pairs env{{"CONTAINER_NAME", c.name}};
  Pairs labels;
  // A unit names each variable in capitals.
  for (const auto& [name, value] : c.env) {
    env.emplace_back(base::ToUpper(name), value);
    labels.emplace_back(base::ToUpper(name), value);
  }
  labels.emplace_back("RUNNING_IN_SYSTEMD", "true");
  SameAssignments(unit.Values(s, "Environment"), env, "the variables", unit);
  SameAssignments(unit.Values(s, "Label"), labels, "the labels", unit);

  Same(Words(unit.Values(s, "Secret"), reader::Escapes::Decoded, "Secret", unit), c.secrets,
       "the secrets", unit);
  // The generator lowercases capabilities after reading them; Podman
  // ignores their case.
  Same(Words(unit.Values(s, "AddCapability"), reader::Escapes::Names, "AddCapability", unit),
       c.capAdd, "cap_add", unit);
  Same(Whole(unit.Values(s, "Volume"), reader::VolumeValue, "Volume", unit), c.volumes,
       "the volumes", unit);
  // A pod's member publishes nothing itself: the pod does.
  Same(Whole(unit.Values(s, "PublishPort"), reader::ManagerArgument, "PublishPort", unit),
       pod.empty() ? c.ports : std::vector<std::string>{}, "the ports", unit);
  // The pod's unit file, which the generator looks up itself.
  Same(unit.Values(s, "Pod"), pod.empty() ? std::vector<std::string>{} : std::vector{pod + ".pod"},
       "the pod", unit);
}

// The definition as validate reads it, its large values held apart.
config::ContainerDefinition Apart(config::ContainerDefinition c) {
  c.image = c.serviceArgs = c.podmanArgs = "";
  c.env.clear();
  return c;
}

void CheckPodUnit(const config::PodDefinition& pod, const std::string& text) {
  Unit unit = Parse(text, {"PodName", "PublishPort", "UserNS", "Network"});
  const std::string s = "Pod";
  Same(Whole(unit.Values(s, "PodName"), SingleValue, "PodName", unit), {pod.name}, "the pod name",
       unit);
  Same(Whole(unit.Values(s, "PublishPort"), reader::ManagerArgument, "PublishPort", unit),
       pod.ports, "the pod's ports", unit);
  CheckNamespaces(unit, s, pod.args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto p = fuzz::Pieces(data, size, 13);
  const config::ContainerDefinition c = fuzz::Container(p);
  const std::string& pod = p[11];
  // A container without an image is skipped, its unit never written.
  base::Expected<std::string> unit = quadlet::ContainerUnitText(c, pod);
  if (unit && !c.image.empty()) CheckContainerUnit(c, pod, *unit);
  // validate's check, with the large values apart, refuses what the text does.
  const base::Status problem = quadlet::ContainerUnitProblem(Apart(c), config::TextsOf(c), pod);
  Expect((problem ? "" : problem.error()) == (unit ? "" : unit.error()),
         "the check alone says [" + (problem ? "" : problem.error()) + "], the unit [" +
             (unit ? "" : unit.error()) + "]");
  (void)quadlet::UncarriedWords(c.podmanArgs);
  const config::PodDefinition podDefinition{pod, p[12], c.ports};
  // Without a name the document has no pod.
  base::Expected<std::string> podUnit = quadlet::PodUnitText(podDefinition);
  if (podUnit && !pod.empty()) CheckPodUnit(podDefinition, *podUnit);
  return 0;
}
