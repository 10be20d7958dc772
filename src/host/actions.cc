/*
 * Builds the one-line text that stands for each change to a host, and judges from a list of such
 * lines whether a run changed anything. The wording is shared: the hosts record these lines,
 * ChangedAnything compares against lines built by the same functions, and FakeHost looks up its
 * injected failures by them. A reworded line therefore also changes which failure keys match.
 */
#include "base/text.h"
#include "host/recording_host.h"

namespace marvik::host::action {

std::string InitCommand(const std::string& command) { return "bash -c " + command; }

std::string Podman(const std::vector<std::string>& args) {
  std::string line = "podman";
  for (const auto& arg : args) line += " " + arg;
  return line;
}

// The label is left out: it says nothing of what the run changes.
std::string CreateSecret(const std::string& name, const SecretOptions& options) {
  // The closing "-" tells podman to read the value from standard input, so the line never holds
  // the secret itself. With replace set, a secret db gives "podman secret create --replace db -".
  return std::string("podman secret create ") + (options.replace ? "--replace " : "") + name + " -";
}
std::string AskSecret(const std::string& name) { return "ask for secret " + name; }

std::string Systemctl(const std::string& verb, const std::string& unit) {
  return "systemctl --user " + verb + " " + unit;
}

std::string StartServices(const std::vector<std::string>& services) {
  std::string line = "systemctl --user start";
  for (const auto& service : services) line += " " + service;
  return line;
}

std::string StopServices(const std::vector<std::string>& services) {
  std::string line = "systemctl --user stop";
  for (const auto& service : services) line += " " + service;
  return line;
}

std::string QueueStart(const std::vector<std::string>& services) {
  std::string line = "systemctl --user start --no-block";
  for (const auto& service : services) line += " " + service;
  return line;
}

std::string DaemonReload() { return "systemctl --user daemon-reload"; }
std::string MakeDirs(const std::string& path) { return "mkdir -p " + path; }
std::string WriteFile(const std::string& path) { return "write " + path; }
std::string RemoveFile(const std::string& path) { return "remove " + path; }
std::string RemoveAll(const std::string& path) { return "remove -r " + path; }

}  // namespace marvik::host::action

namespace marvik::host {

bool ChangedAnything(const Actions& actions) {
  for (const auto& line : actions) {
    if (line == action::DaemonReload()) continue;
    // An empty argument leaves just the fixed prefix, "bash -c ", so init commands are skipped
    // whatever they run.
    if (line.rfind(action::InitCommand(""), 0) == 0) continue;
    if (line.rfind(action::AskSecret(""), 0) == 0) continue;
    return true;
  }
  return false;
}

}  // namespace marvik::host
