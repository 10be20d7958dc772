#include "podman/inspect.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/text.h"

namespace marvik::podman {
namespace {

using nlohmann::json;

// The string at key, or "" when there is none or it is no string.
std::string Text(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

const json& Member(const json& object, const char* key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An inspect of several names fails when one of them is missing, and answers
// for the others all the same. Its list, when every complaint is of that
// kind; else the error.
base::Expected<json> InspectAnswer(const base::RunResult& result, const std::string& what,
                                   const std::vector<std::string>& missingTexts) {
  if (!result.started) return base::Error{"Failed to run podman: " + result.error};
  if (!result.ok()) {
    bool onlyMissing = !base::TrimSpace(result.errorOutput).empty();
    for (const auto& line : base::SplitLines(result.errorOutput)) {
      if (base::TrimSpace(line).empty()) continue;
      bool missing = false;
      for (const auto& text : missingTexts)
        missing = missing || base::Contains(Lowered(line), text);
      onlyMissing = onlyMissing && missing;
    }
    if (!onlyMissing) return base::Error{"Failed to inspect " + what + ": " + base::Said(result)};
  }
  const std::string text = base::TrimSpace(result.output);
  if (text.empty()) return json::array();
  json answer = json::parse(text, nullptr, false);
  if (answer.is_discarded()) {
    return base::Error{"Failed to inspect " + what + ": podman's answer is no JSON"};
  }
  if (answer.is_object()) return json::array({answer});
  if (!answer.is_array()) return base::Error{"Failed to inspect " + what + ": no list in answer"};
  return answer;
}

// "0.0.0.0" and "" both mean every address.
std::string Address(const std::string& ip) { return ip == "0.0.0.0" ? "" : ip; }

// "8000-8002" as its ports; one for a single port; none when it does not read.
std::vector<std::string> PortRange(const std::string& text) {
  const size_t dash = text.find('-');
  auto number = [](const std::string& part) -> long {
    if (part.empty() || part.size() > 5) return -1;
    for (char c : part) {
      if (std::isdigit(static_cast<unsigned char>(c)) == 0) return -1;
    }
    return std::stol(part);
  };
  const long first = number(text.substr(0, dash));
  const long last = dash == std::string::npos ? first : number(text.substr(dash + 1));
  std::vector<std::string> ports;
  if (first < 0 || last < first) return ports;
  for (long port = first; port <= last; ++port) ports.push_back(std::to_string(port));
  return ports;
}

// A name with its tag: "web" is "web:latest"; a digest stays as it is.
std::string Tagged(const std::string& name) {
  if (name.find('@') != std::string::npos) return name;
  const size_t slash = name.rfind('/');
  const size_t colon = name.rfind(':');
  if (colon != std::string::npos && (slash == std::string::npos || colon > slash)) return name;
  return name + ":latest";
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether the entry of podman image inspect is the image that name names.
bool IsImage(const json& entry, const std::string& name) {
  for (const char* key : {"RepoTags", "RepoDigests", "Names"}) {
    const json& names = Member(entry, key);
    if (!names.is_array()) continue;
    for (const auto& full : names) {
      if (full.is_string() && NamesImage(name, full.get<std::string>())) return true;
    }
  }
  const std::string id = Text(entry, "Id");
  const std::string bare = name.rfind("sha256:", 0) == 0 ? name.substr(7) : name;
  return !bare.empty() && id.rfind(bare, 0) == 0;
}

// Podman 4.3 names it Healthcheck, later ones Health.
void ReadHealth(const json& state, Container& c) {
  const json& health =
      state.contains("Health") ? Member(state, "Health") : Member(state, "Healthcheck");
  c.health = Text(health, "Status");
  if (const json& log = Member(health, "Log"); log.is_array() && !log.empty()) {
    c.healthOutput = Text(log.back(), "Output");
  }
}

Container ReadContainer(const json& entry) {
  Container c;
  c.name = Text(entry, "Name");
  if (!c.name.empty() && c.name[0] == '/') c.name.erase(0, 1);
  c.imageId = Text(entry, "Image");
  c.imageName = Text(entry, "ImageName");
  const json& state = Member(entry, "State");
  c.status = Text(state, "Status");
  if (const json& running = Member(state, "Running"); running.is_boolean()) {
    c.running = running.get<bool>();
  }
  if (const json& code = Member(state, "ExitCode"); code.is_number_integer()) {
    c.exitCode = code.get<int>();
  }
  c.startedAt = Text(state, "StartedAt");
  c.finishedAt = Text(state, "FinishedAt");
  ReadHealth(state, c);
  if (const json& restarts = Member(entry, "RestartCount"); restarts.is_number_integer()) {
    c.restarts = restarts.get<int>();
  }
  const json& config = Member(entry, "Config");
  if (const json& env = Member(config, "Env"); env.is_array()) {
    for (const auto& item : env) {
      if (item.is_string()) c.env.push_back(item.get<std::string>());
    }
  }
  if (const json& labels = Member(config, "Labels"); labels.is_object()) {
    for (const auto& [key, value] : labels.items()) {
      if (value.is_string()) c.labels[key] = value.get<std::string>();
    }
  }
  if (const json& ports = Member(Member(entry, "HostConfig"), "PortBindings"); ports.is_object()) {
    for (const auto& [port, bindings] : ports.items()) {
      if (!bindings.is_array()) continue;
      for (const auto& b : bindings) {
        c.ports.push_back({Address(Text(b, "HostIp")), Text(b, "HostPort"), port});
      }
    }
  }
  if (const json& mounts = Member(entry, "Mounts"); mounts.is_array()) {
    for (const auto& m : mounts) {
      const bool volume = Text(m, "Type") == "volume";
      c.mounts.push_back((volume ? Text(m, "Name") : Text(m, "Source")) + ":" +
                         Text(m, "Destination"));
    }
  }
  return c;
}

}  // namespace

std::vector<Binding> ParsePublish(const std::string& publish) {
  std::string rest = publish;
  std::string protocol = "tcp";
  if (const size_t slash = rest.rfind('/'); slash != std::string::npos) {
    protocol = rest.substr(slash + 1);
    rest.erase(slash);
  }
  std::string ip;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find("]:");
    if (close == std::string::npos) return {};
    ip = rest.substr(1, close - 1);
    rest.erase(0, close + 2);
  }
  std::vector<std::string> parts;
  std::istringstream in(rest);
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  if (!rest.empty() && rest.back() == ':') parts.emplace_back();
  if (parts.empty() || parts.size() > 3 || (parts.size() == 3 && !ip.empty())) return {};
  if (parts.size() == 3) ip = parts[0];
  const std::vector<std::string> inside = PortRange(parts.back());
  std::vector<std::string> outside;
  if (parts.size() > 1 && !parts[parts.size() - 2].empty()) {
    outside = PortRange(parts[parts.size() - 2]);
    if (outside.size() != inside.size()) return {};
  }
  std::vector<Binding> bindings;
  for (size_t i = 0; i < inside.size(); ++i) {
    bindings.push_back(
        {Address(ip), outside.empty() ? "" : outside[i], inside[i] + "/" + protocol});
  }
  return bindings;
}

base::Expected<std::map<std::string, Container>> ParseContainers(const base::RunResult& result) {
  TRY_ASSIGN(json answer, InspectAnswer(result, "the containers", {"no such container"}));
  std::map<std::string, Container> containers;
  for (const auto& entry : answer) {
    Container c = ReadContainer(entry);
    if (!c.name.empty()) containers[c.name] = std::move(c);
  }
  return containers;
}

base::Expected<std::map<std::string, std::string>> ParseImages(
    const base::RunResult& result, const std::vector<std::string>& names) {
  TRY_ASSIGN(json answer,
             InspectAnswer(result, "the images", {"image not known", "no such image"}));
  std::map<std::string, std::string> ids;
  // podman answers in the order asked, leaving out the names it lacks: with
  // every name answered the places match, else each entry is matched to the
  // next name that names it.
  if (answer.size() == names.size()) {
    for (size_t i = 0; i < names.size(); ++i) ids[names[i]] = Text(answer[i], "Id");
    return ids;
  }
  size_t next = 0;
  for (const auto& name : names) {
    if (next < answer.size() && IsImage(answer[next], name)) {
      ids[name] = Text(answer[next++], "Id");
    }
  }
  return ids;
}

base::Expected<std::optional<std::string>> ParsePod(const base::RunResult& result) {
  TRY_ASSIGN(json answer, InspectAnswer(result, "the pod", {"no such pod"}));
  if (answer.empty()) return std::optional<std::string>();
  return std::optional<std::string>(Text(answer.front(), "State"));
}

int MajorVersion(const std::string& version) {
  int major = 0;
  size_t i = 0;
  for (; i < version.size() && i < 4 && version[i] >= '0' && version[i] <= '9'; ++i) {
    major = major * 10 + (version[i] - '0');
  }
  return i > 0 && (i == version.size() || version[i] == '.') ? major : 0;
}

bool NamesImage(const std::string& name, const std::string& full) {
  std::string wanted = Tagged(name);
  // docker.io keeps its official images under library/.
  const std::string hub = "docker.io/";
  if (wanted.rfind(hub, 0) == 0 && wanted.find('/', hub.size()) == std::string::npos) {
    wanted.insert(hub.size(), "library/");
  }
  const std::string listed = Tagged(full);
  return listed == wanted || EndsWith(listed, "/" + wanted);
}

}  // namespace marvik::podman
