/*
 * Plays podman, the systemd user manager and a file system out of in-memory maps and sets. A
 * change first goes through Change, which records it and may inject a failure, and only then
 * touches the state; the status reads go through Read in the same way. Units follow the real
 * order: MakeDirs, WriteFile, DaemonReload to turn unit files into loaded services, then a start,
 * which fails for a service that no reload or test has loaded. Time is slept_, moved only by
 * waits, and health, restart counts and delayed state changes are looked up against it.
 */
#include "host/fake_host.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace marvik::host {
namespace {

// What a timeline says at now: the value of the last moment not after it.
template <typename T>
T At(const std::vector<std::pair<uint64_t, T>>& timeline, uint64_t now, T fallback) {
  // Later matches overwrite earlier ones, so the moments must be in ascending order. With {0,
  // "starting"} and {5000, "healthy"}, now = 3000 gives "starting" and 5000 gives "healthy";
  // before the first moment the fallback stays.
  for (const auto& [from, value] : timeline) {
    if (from <= now) fallback = value;
  }
  return fallback;
}

base::RunResult Exited(int status, std::string output = "") {
  base::RunResult result;
  result.started = true;
  result.exitStatus = status;
  result.output = std::move(output);
  // Only a non-zero status sets error, so callers may test either the status or the text.
  if (status != 0) result.error = "exit status " + std::to_string(status);
  return result;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// podman's answer to an inspect of several names: those found on standard
// output, an error line for each missing one and exit status 125 then.
base::RunResult Answer(const nlohmann::json& found, const std::string& errors) {
  base::RunResult result = Exited(errors.empty() ? 0 : 125, found.dump(4) + "\n");
  result.errorOutput = errors;
  return result;
}

// Without a slash rfind returns npos, and adding 1 wraps it to 0, so the whole path comes back.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The value of --name=VALUE or of --name VALUE.
std::string NameArgument(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // 7 is the length of "--name=". The first match of either form wins.
    if (StartsWith(args[i], "--name=")) return args[i].substr(7);
    if (args[i] == "--name" && i + 1 < args.size()) return args[i + 1];
  }
  return "";
}

}  // namespace

bool FakeHost::Change(const std::string& action, base::RunResult& result) {
  // Recorded before the failure is looked up, so actions() also lists the changes that were tried
  // and failed. Callers must leave their state alone when this returns false.
  actions_.push_back(action);
  auto failure = failures.find(action);
  if (failure == failures.end()) {
    result = Exited(0);
    return true;
  }
  result = Exited(1, failure->second);
  result.error = failure->second;
  return false;
}

// The same for the calls that return a Status, which need only the error text.
bool FakeHost::Change(const std::string& action, std::string& error) {
  base::RunResult result;
  if (Change(action, result)) return true;
  error = result.error;
  return false;
}

base::RunResult FakeHost::PortUsers(const std::string& port) {
  return busyPorts.count(port) > 0 ? Exited(0, "COMMAND PID\n") : Exited(1);
}

base::RunResult FakeHost::ServiceState(const std::string& service) {
  auto it = services.find(service);
  const std::string state = it == services.end() ? "inactive" : it->second;
  // 3 is what systemctl is-active exits with for a unit that is not active; a service that was
  // never loaded reads as "inactive" too.
  return Exited(state == "active" ? 0 : 3, state + "\n");
}

base::RunResult FakeHost::Whoami() { return Exited(0, "containeruser\n"); }

base::Expected<base::PathState> FakeHost::LookUp(const std::string& path, bool /*followLinks*/) {
  // As stat(2) reads it, "FOLDER/" is the folder.
  const bool slash = path.size() > 1 && path.back() == '/';
  // The size check in slash keeps "/" itself from being cut to an empty path. Only folders are
  // searched without the slash, so "/a/file/" does not find the file "/a/file".
  if (slash && folders.count(path.substr(0, path.size() - 1)) > 0) return base::PathState::Exists;
  if (files.count(path) > 0 || folders.count(path) > 0) return base::PathState::Exists;
  return base::PathState::Missing;
}

base::Expected<std::optional<std::string>> FakeHost::ReadFile(const std::string& path) {
  auto it = files.find(path);
  // A missing file is an empty optional and not an Error, so callers can tell absence from a
  // failed read.
  if (it == files.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::vector<std::string> FakeHost::SubFolders(const std::string& path) {
  std::vector<std::string> names;
  const std::string prefix = path + "/";
  for (const auto& folder : folders) {
    // Direct children only: for "/a", the folder "/a/b" gives "b", while "/a/b/c" has a further
    // slash and is passed over.
    if (StartsWith(folder, prefix) && folder.find('/', prefix.size()) == std::string::npos) {
      names.push_back(folder.substr(prefix.size()));
    }
  }
  return names;
}

base::RunResult FakeHost::RunInitCommand(const std::string& command) {
  base::RunResult result;
  // Change puts the injected text in output and error; a failing command would also write to
  // standard error, so it is copied there.
  if (!Change(action::InitCommand(command), result)) result.errorOutput = result.output;
  return result;
}

base::RunResult FakeHost::Podman(const std::vector<std::string>& args) {
  base::RunResult result;
  // The failure key is the whole joined command line, arguments included. The verbs below alter
  // the state; any other command is just recorded and succeeds.
  if (!Change(action::Podman(args), result) || args.empty()) return result;
  const std::string& verb = args[0];
  if (verb == "pull" && args.size() > 1) images.insert(args[1]);
  if (verb == "run") containers.insert(NameArgument(args));
  if (verb == "rm" && !args.empty()) containers.erase(args.back());
  if (verb == "stop" && args.size() > 1) stopped.insert(args.back());
  if (verb == "start" && args.size() > 1) stopped.erase(args.back());
  // The container changes its name only if the old one existed, and its stopped mark moves with
  // it: a stopped web renamed to web-old is still inspected as exited.
  if (verb == "rename" && args.size() == 3 && containers.erase(args[1]) > 0) {
    containers.insert(args[2]);
    if (stopped.erase(args[1]) > 0) stopped.insert(args[2]);
  }
  if (verb == "pod" && args.size() > 1 && args[1] == "create") pods.insert(NameArgument(args));
  if (verb == "pod" && args.size() > 1 && args[1] == "rm") pods.erase(args.back());
  // The value and label go with the name, so a secret created later under the same name starts
  // without the old label.
  if (verb == "secret" && args.size() > 2 && args[1] == "rm") {
    secrets.erase(args.back());
    secretValues.erase(args.back());
    secretLabels.erase(args.back());
  }
  return result;
}

base::RunResult FakeHost::CreateSecret(const std::string& name, const std::string& value,
                                       const SecretOptions& options) {
  base::RunResult result;
  if (!Change(action::CreateSecret(name, options), result)) return result;
  // Unlike an injected failure, this one follows from the state: without replace, a name already
  // in use is refused and the old value stays.
  if (secrets.count(name) > 0 && !options.replace) {
    result = Exited(125, "Error: " + name + ": secret name in use\n");
    return result;
  }
  secrets.insert(name);
  secretValues[name] = value;
  // Erased first, so that replacing a labelled secret without giving a label leaves none behind.
  secretLabels.erase(name);
  if (!options.label.empty()) secretLabels[name] = options.label;
  return result;
}

base::RunResult FakeHost::InspectSecret(const std::string& name) {
  if (secrets.count(name) == 0) {
    return Answer(
        nlohmann::json::array(),
        "Error: inspecting secret: no secret with name or id \"" + name + "\": no such secret\n");
  }
  nlohmann::json labels = nlohmann::json::object();
  if (auto label = secretLabels.find(name); label != secretLabels.end()) {
    const size_t equals = label->second.find('=');
    // Split at the first "=": "a=b=c" becomes the key "a" with the value "b=c", and a label
    // without "=" becomes a key with an empty value.
    labels[label->second.substr(0, equals)] =
        equals == std::string::npos ? "" : label->second.substr(equals + 1);
  }
  return Answer(nlohmann::json::array({{{"Spec", {{"Name", name}, {"Labels", labels}}}}}), "");
}

base::Expected<std::string> FakeHost::AskSecret(const std::string& name,
                                                const std::string& /*prompt*/) {
  // Recorded directly and not through Change, so failures has no effect here; a failing prompt is
  // an Error queued in answers, or an empty queue.
  actions_.push_back(action::AskSecret(name));
  if (answers.empty()) return base::Error{"EOF"};
  base::Expected<std::string> answer = answers.front();
  answers.pop_front();
  return answer;
}

std::string FakeHost::StateAfterStart(const std::string& unit) const {
  // The order of precedence: a state set for this very unit, then the first text in stateIfUnitHas
  // that its unit file contains, then "active".
  if (auto after = stateAfterStart.find(unit); after != stateAfterStart.end()) return after->second;
  const std::string name = unit.substr(0, unit.size() - 8);  // without ".service"
  for (const auto& [path, text] : files) {
    if (!EndsWith(path, "/" + name + ".container")) continue;
    // The map is walked in key order, so when a unit file holds several of the texts, the
    // alphabetically first one decides.
    for (const auto& [needle, state] : stateIfUnitHas) {
      if (text.find(needle) != std::string::npos) return state;
    }
  }
  return "active";
}

bool FakeHost::UnitFileFor(const std::string& service) const {
  for (const auto& [path, text] : files) {
    // Quadlet's naming: web.container gives web.service, and shop.pod gives shop-pod.service. The
    // 10 and 4 cut off ".container" and ".pod"; DaemonReload derives its names the same way, and
    // the two must agree.
    const std::string name = BaseName(path);
    if (EndsWith(name, ".container") && name.substr(0, name.size() - 10) + ".service" == service)
      return true;
    if (EndsWith(name, ".pod") && name.substr(0, name.size() - 4) + "-pod.service" == service)
      return true;
  }
  return false;
}

void FakeHost::Start(const std::string& unit) {
  services[unit] = StateAfterStart(unit);
  // A pod's service brings up the services of its members.
  if (!EndsWith(unit, "-pod.service")) return;
  // 12 is the length of "-pod.service", so shop-pod.service looks for "Pod=shop.pod" in the
  // container units. The newline in the search text means that the line must end right there.
  const std::string podLine = "Pod=" + unit.substr(0, unit.size() - 12) + ".pod\n";
  for (const auto& [path, text] : files) {
    if (!EndsWith(path, ".container") || text.find(podLine) == std::string::npos) continue;
    const std::string member = BaseName(path).substr(0, BaseName(path).size() - 10) + ".service";
    services[member] = StateAfterStart(member);
  }
}

base::RunResult FakeHost::StartAll(const std::string& action,
                                   const std::vector<std::string>& units) {
  base::RunResult result;
  if (!Change(action, result)) return result;
  // All units are checked before the first is started, so one unknown name leaves every service as
  // it was. A unit that was just written becomes known only through DaemonReload.
  for (const auto& unit : units) {
    if (services.count(unit) == 0) return Exited(5, "Unit " + unit + " not found.\n");
  }
  for (const auto& unit : units) Start(unit);
  return result;
}

base::RunResult FakeHost::StartServices(const std::vector<std::string>& units) {
  return StartAll(action::StartServices(units), units);
}

// Queued or waited for, the fake's start is done at once.
base::RunResult FakeHost::QueueStart(const std::vector<std::string>& units) {
  return StartAll(action::QueueStart(units), units);
}

base::RunResult FakeHost::StopServices(const std::vector<std::string>& units) {
  base::RunResult result;
  if (!Change(action::StopServices(units), result)) return result;
  // As systemctl does: every loaded one is stopped, a unit not loaded fails the call.
  for (const auto& unit : units) {
    auto loaded = services.find(unit);
    // The loop goes on after a unit that is not loaded, so the others are still stopped; with
    // several missing, the result names the last of them.
    if (loaded == services.end()) {
      result = Exited(5, "Failed to stop " + unit + ": Unit " + unit + " not loaded.\n");
    } else if (loaded->second != "failed") {
      loaded->second = "inactive";
    }
  }
  return result;
}

base::RunResult FakeHost::ServiceStates(const std::vector<std::string>& units) {
  std::string output;
  bool all = true;
  for (const auto& unit : units) {
    auto it = services.find(unit);
    const std::string state = it == services.end() ? "inactive" : it->second;
    // One service that is not active is enough for status 3, but the output still has a line for
    // each, in the order asked, for callers that match them up by position.
    all = all && state == "active";
    output += state + "\n";
  }
  return Exited(all ? 0 : 3, output);
}

void FakeHost::SleepMilliseconds(unsigned milliseconds) {
  slept_ += milliseconds;
  // Measured on the whole fake clock. With {3000, "failed"} and waits of 2000 ms, the first wait
  // changes nothing and the second, at 4000, makes the service fail. Each later wait applies it
  // again, so a service restarted after its moment fails once more.
  for (const auto& [unit, change] : stateAfterWait) {
    auto it = services.find(unit);
    if (it != services.end() && slept_ >= change.first) it->second = change.second;
  }
}

base::RunResult FakeHost::Systemctl(const std::string& verb, const std::string& unit) {
  base::RunResult result;
  if (!Change(action::Systemctl(verb, unit), result)) return result;
  auto loaded = services.find(unit);
  // Both verbs need a loaded unit, but disable leaves its state as it is.
  if (verb == "stop" || verb == "disable") {
    if (loaded == services.end()) {
      result = Exited(5, "Unit " + unit + " not loaded.\n");
      return result;
    }
    // Stopping a failed service leaves it failed.
    if (verb == "stop" && loaded->second != "failed") loaded->second = "inactive";
    return result;
  }
  if (verb == "reset-failed") {
    if (loaded == services.end()) {
      return Exited(
          1, "Failed to reset failed state of unit " + unit + ": Unit " + unit + " not loaded.\n");
    }
    if (loaded->second == "failed") loaded->second = "inactive";
    // Without a unit file only the failure kept the service loaded, so clearing it unloads the
    // service. This completes DaemonReload, which keeps failed services whose file is gone.
    if (loaded->second == "inactive" && !UnitFileFor(unit)) services.erase(loaded);
    return result;
  }
  // Other verbs have succeeded by now with no effect on the state.
  if (verb != "start") return result;
  if (loaded == services.end()) return Exited(5, "Unit " + unit + " not found.\n");
  Start(unit);
  return result;
}

base::RunResult FakeHost::DaemonReload() {
  base::RunResult result;
  if (!Change(action::DaemonReload(), result)) return result;
  // The generator: one service per unit file; a service whose unit is gone
  // goes with it once it no longer runs.
  std::set<std::string> generated;
  for (const auto& [path, text] : files) {
    const std::string name = BaseName(path);
    if (EndsWith(name, ".container"))
      generated.insert(name.substr(0, name.size() - 10) + ".service");
    if (EndsWith(name, ".pod")) generated.insert(name.substr(0, name.size() - 4) + "-pod.service");
  }
  // A failed service stays too, until reset-failed.
  for (auto it = services.begin(); it != services.end();) {
    const bool kept = it->second == "active" || it->second == "failed";
    // erase returns the next element, which is why the loop header has no increment; stepping an
    // erased iterator would be undefined.
    it = generated.count(it->first) == 0 && !kept ? services.erase(it) : ++it;
  }
  // emplace does nothing for a service already present, so a reload keeps a running service active
  // and adds only new ones, as inactive.
  for (const auto& service : generated) services.emplace(service, "inactive");
  return result;
}

base::Status FakeHost::MakeDirs(const std::string& path) {
  if (std::string error; !Change(action::MakeDirs(path), error)) return base::Error{error};
  // Adds each parent as well, like mkdir -p: "/a/b/c" inserts "/a", "/a/b" and "/a/b/c". Searching
  // from 1 skips the leading slash, which would otherwise insert an empty path.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    folders.insert(path.substr(0, slash));
    if (slash == std::string::npos) break;
  }
  return {};
}

base::Status FakeHost::WriteFile(const std::string& path, const std::string& content) {
  if (std::string error; !Change(action::WriteFile(path), error)) return base::Error{error};
  // The folder must have been made before, by MakeDirs or by the test, as when opening a file on a
  // real file system.
  if (folders.count(path.substr(0, path.rfind('/'))) == 0) {
    return base::Error{"open " + path + ": no such file or directory"};
  }
  files[path] = content;
  return {};
}

base::Status FakeHost::RestoreFile(const std::string& path, const std::string& content,
                                   unsigned mode) {
  // A restore is recorded under WriteFile's action line, so a failure injected for that write also
  // hits the restore. The mode is set only once the content is in place.
  TRY(WriteFile(path, content));
  modes[path] = mode;
  return {};
}

base::Expected<unsigned> FakeHost::FileMode(const std::string& path) {
  if (files.count(path) == 0) return base::Error{"stat " + path + ": no such file or directory"};
  auto it = modes.find(path);
  return it == modes.end() ? 0600U : it->second;
}

base::Status FakeHost::RemoveFile(const std::string& path) {
  if (std::string error; !Change(action::RemoveFile(path), error)) return base::Error{error};
  // Removing a file that is not there succeeds. The mode goes too, so a new file at this path
  // starts from the default again.
  files.erase(path);
  modes.erase(path);
  return {};
}

base::Status FakeHost::RemoveAll(const std::string& path) {
  if (std::string error; !Change(action::RemoveAll(path), error)) return base::Error{error};
  // The slash keeps siblings that share the name's beginning: removing "/a/b" leaves "/a/bc". The
  // folder itself does not match the prefix and is compared on its own.
  const std::string prefix = path + "/";
  std::erase_if(files, [&](const auto& file) { return StartsWith(file.first, prefix); });
  std::erase_if(folders, [&](const std::string& f) { return f == path || StartsWith(f, prefix); });
  return {};
}

bool FakeHost::Read(const std::string& call, base::RunResult& result) {
  // The counterpart of Change for reads. The call is kept without its names, so one entry in
  // readFailures fails every read of that kind, and reads() shows how many calls were made.
  reads_.push_back(call);
  result = Exited(0);
  auto failure = readFailures.find(call);
  if (failure == readFailures.end()) return true;
  result = Exited(125);
  result.errorOutput = failure->second + "\n";
  return false;
}

base::RunResult FakeHost::ServiceProperties(const std::vector<std::string>& units) {
  base::RunResult result;
  if (!Read("systemctl --user show", result)) return result;
  for (const auto& unit : units) {
    auto loaded = services.find(unit);
    // As with systemctl show, an unknown unit is no error: it gets its own block, with LoadState
    // "not-found", and the status stays 0.
    const std::string state = loaded == services.end() ? "inactive" : loaded->second;
    std::map<std::string, std::string> values = {
        {"Id", unit},
        {"LoadState", loaded == services.end() ? "not-found" : "loaded"},
        {"ActiveState", state},
        {"SubState", state == "active"   ? "running"
                     : state == "failed" ? "failed"
                                         : "dead"},
        {"Result", state == "failed" ? "exit-code" : "success"},
        {"NRestarts", "0"},
        {"NeedDaemonReload", "no"},
        {"StateChangeTimestamp", "Mon 2024-01-01 10:00:00 UTC"},
    };
    // Applied last, so a test's property replaces the one derived from the state, or adds a new
    // one.
    for (const auto& [key, value] : serviceProperties[unit]) values[key] = value;
    // A blank line separates the blocks of two units, as systemctl show prints them.
    if (!result.output.empty()) result.output += "\n";
    for (const auto& [property, value] : values) result.output += property + "=" + value + "\n";
  }
  return result;
}

base::RunResult FakeHost::InspectContainers(const std::vector<std::string>& names) {
  base::RunResult result;
  if (!Read("podman container inspect", result)) return result;
  nlohmann::json found = nlohmann::json::array();
  for (const auto& name : names) {
    if (containers.count(name) == 0) {
      // A missing name does not end the loop; the collected lines make Answer return 125 together
      // with the containers that were found.
      result.errorOutput += "Error: no such container " + name + "\n";
      continue;
    }
    auto own = containerJson.find(name);
    // A test's own JSON is used whole, so stopped, healthAt and restartsAt have no effect on that
    // container.
    if (own != containerJson.end()) {
      found.push_back(nlohmann::json::parse(own->second));
      continue;
    }
    const bool running = stopped.count(name) == 0;
    nlohmann::json state = {{"Status", running ? "running" : "exited"},
                            {"Running", running},
                            {"ExitCode", running ? 0 : 1},
                            {"StartedAt", "2024-01-01T10:00:00Z"},
                            {"FinishedAt", "0001-01-01T00:00:00Z"}};
    // Health appears only for a container with a timeline, so one without a check has no such key.
    // Before the timeline's first moment the status is an empty string.
    if (auto health = healthAt.find(name); health != healthAt.end()) {
      state["Health"] = {{"Status", At(health->second, slept_, std::string())},
                         {"Log", {{{"Output", healthOutput[name]}}}}};
    }
    // A container without a timeline, or before its first moment, has a RestartCount of 0.
    auto restarts = restartsAt.find(name);
    found.push_back(
        {{"Name", name},
         {"Id", "id-" + name},
         {"RestartCount", restarts == restartsAt.end() ? 0 : At(restarts->second, slept_, 0)},
         {"State", state}});
  }
  return Answer(found, result.errorOutput);
}

base::RunResult FakeHost::InspectImages(const std::vector<std::string>& names) {
  base::RunResult result;
  if (!Read("podman image inspect", result)) return result;
  nlohmann::json found = nlohmann::json::array();
  for (const auto& name : names) {
    // As for containers, images found and errors for missing ones are returned together.
    if (images.count(name) == 0) {
      result.errorOutput += "Error: " + name + ": image not known\n";
      continue;
    }
    auto id = imageIds.find(name);
    found.push_back({{"Id", id == imageIds.end() ? "id-" + name : id->second},
                     {"RepoTags", nlohmann::json::array({name})}});
  }
  return Answer(found, result.errorOutput);
}

base::RunResult FakeHost::ContainerLogs(const std::string& name, unsigned /*lines*/) {
  // Not routed through Read: the call is missing from reads(), and readFailures cannot make it
  // fail. A container without a log gives empty output.
  base::RunResult result = Exited(0);
  result.output = logs[name];
  return result;
}

base::RunResult FakeHost::InspectPod(const std::string& name) {
  base::RunResult result;
  if (!Read("podman pod inspect", result)) return result;
  // Only one pod is asked for, so a missing one gives the error and no JSON, where the inspects
  // above would return an empty array.
  if (pods.count(name) == 0) {
    result = Exited(125);
    result.errorOutput = "Error: no such pod " + name + "\n";
    return result;
  }
  auto state = podStates.find(name);
  nlohmann::json pod = {{"Name", name},
                        {"State", state == podStates.end() ? "Running" : state->second}};
  result.output = pod.dump(4) + "\n";
  return result;
}

std::vector<std::string> FakeHost::FilesIn(const std::string& path) {
  std::vector<std::string> names;
  const std::string prefix = path + "/";
  for (const auto& [file, text] : files) {
    // Direct children only, as in SubFolders: files in deeper folders are left out.
    if (StartsWith(file, prefix) && file.find('/', prefix.size()) == std::string::npos) {
      names.push_back(file.substr(prefix.size()));
    }
  }
  return names;
}

}  // namespace marvik::host
