// A host kept in memory, for tests: podman's objects, the user manager's
// services and a file system of unit files, with faults to inject and a
// record of every change.
#pragma once

#include <deque>
#include <map>
#include <set>

#include "host/host.h"

namespace marvik::host {

class FakeHost : public Host {
 public:
  // State; tests set it up and read it back.
  std::set<std::string> pods, containers, images, secrets, logins, busyPorts;
  // What secrets were created with, by name: a test's own memory.
  std::map<std::string, std::string> secretValues, secretLabels;
  // Whether standard input is a terminal that the prompt can read.
  bool terminal = true;
  std::map<std::string, std::string> files;  // path -> content
  std::map<std::string, unsigned> modes;     // path -> mode; 0600 when unset
  std::set<std::string> folders;
  // Services the manager has loaded, with their state ("active", "failed", ...).
  std::map<std::string, std::string> services;
  // What the prompt answers, one per question; an Error when it fails.
  std::deque<base::Expected<std::string>> answers;

  // A change whose action line (see host.h) equals the key fails with this
  // error text instead of being made.
  std::map<std::string, std::string> failures;
  // A service that starts but is in this state right after.
  std::map<std::string, std::string> stateAfterStart;
  // A service whose unit file holds the text (say, its image) is in this
  // state right after its start: the new unit fails where the old one ran.
  std::map<std::string, std::string> stateIfUnitHas;
  // Containers that podman stop has stopped (and start has not started again).
  std::set<std::string> stopped;

  // What status reads. A container without inspect JSON of its own runs
  // with an empty configuration; an image without an ID gets "id-NAME".
  std::map<std::string, std::string> containerJson;  // name -> podman inspect object
  std::map<std::string, std::string> imageIds;
  std::map<std::string, std::string> podStates;  // pod -> podman's State; "Running" if unset
  // Properties that systemctl show gives beyond those the services map implies.
  std::map<std::string, std::map<std::string, std::string>> serviceProperties;
  // What podman version says.
  std::string podmanVersion = "5.4.2";
  // A container's health by time: from each moment (ms of the fake clock)
  // on, the status given, until the next; its check's last output; its log.
  std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> healthAt;
  std::map<std::string, std::string> healthOutput, logs;
  // A container's RestartCount by time, as healthAt.
  std::map<std::string, std::vector<std::pair<uint64_t, int>>> restartsAt;
  // A read whose call (as reads() writes it, without its names) equals the key
  // fails with this text on standard error, exit status 125.
  std::map<std::string, std::string> readFailures;

  const Actions& actions() const { return actions_; }
  // All the waits so far, in milliseconds.
  // The status reads made, one line each: "systemctl --user show", "podman
  // container inspect", "podman image inspect", "podman pod inspect".
  const Actions& reads() const { return reads_; }
  unsigned slept() const { return slept_; }

  bool PodExists(const std::string& pod) override { return pods.count(pod) > 0; }
  bool ContainerExists(const std::string& name) override { return containers.count(name) > 0; }
  bool ImageExists(const std::string& image) override { return images.count(image) > 0; }
  bool SecretExists(const std::string& name) override { return secrets.count(name) > 0; }
  base::RunResult InspectSecret(const std::string& name) override;
  bool CanAsk() override { return terminal; }
  bool LoggedIn(const std::string& registry) override { return logins.count(registry) > 0; }
  base::RunResult PortUsers(const std::string& port) override;
  base::RunResult ServiceState(const std::string& service) override;
  base::RunResult Whoami() override;
  base::Expected<base::PathState> LookUp(const std::string& path, bool followLinks) override;
  base::Expected<std::optional<std::string>> ReadFile(const std::string& path) override;
  std::vector<std::string> SubFolders(const std::string& path) override;
  base::Expected<unsigned> FileMode(const std::string& path) override;

  base::RunResult RunInitCommand(const std::string& command) override;
  base::RunResult Podman(const std::vector<std::string>& args) override;
  base::RunResult CreateSecret(const std::string& name, const std::string& value,
                               const SecretOptions& options) override;
  base::Expected<std::string> AskSecret(const std::string& name,
                                        const std::string& prompt) override;
  base::RunResult Systemctl(const std::string& verb, const std::string& unit) override;
  base::RunResult DaemonReload() override;
  base::Status MakeDirs(const std::string& path) override;
  base::Status WriteFile(const std::string& path, const std::string& content) override;
  base::Status RestoreFile(const std::string& path, const std::string& content,
                           unsigned mode) override;
  base::Status RemoveFile(const std::string& path) override;
  base::Status RemoveAll(const std::string& path) override;
  void Sleep(unsigned seconds) override { slept_ += seconds * 1000; }
  base::RunResult StartServices(const std::vector<std::string>& services) override;
  base::RunResult StopServices(const std::vector<std::string>& services) override;
  base::RunResult QueueStart(const std::vector<std::string>& services) override;
  base::RunResult ServiceStates(const std::vector<std::string>& services) override;
  void SleepMilliseconds(unsigned milliseconds) override;
  // Time passes only in the waits.
  uint64_t Milliseconds() override { return slept_; }

  // A service whose state turns to this once the waits after the start have
  // lasted the given time (ms): a container that dies after a while.
  std::map<std::string, std::pair<unsigned, std::string>> stateAfterWait;
  // What the generator says of any units; nullopt: no generator installed.
  std::optional<base::RunResult> generator;
  std::optional<base::RunResult> GeneratorVerdict(
      const std::vector<std::pair<std::string, std::string>>& /*units*/) override {
    return generator;
  }

  base::RunResult ServiceProperties(const std::vector<std::string>& units) override;
  base::RunResult InspectContainers(const std::vector<std::string>& names) override;
  base::RunResult InspectImages(const std::vector<std::string>& names) override;
  base::RunResult InspectPod(const std::string& name) override;
  std::string PodmanVersion() override { return podmanVersion; }
  base::RunResult ContainerLogs(const std::string& name, unsigned lines) override;
  std::vector<std::string> FilesIn(const std::string& path) override;

 private:
  // The start of units under the change's action line: all of them, or none
  // when one is not loaded.
  base::RunResult StartAll(const std::string& action, const std::vector<std::string>& units);
  // Records the change; false (with the injected error in result) when it fails.
  bool Change(const std::string& action, base::RunResult& result);
  bool Change(const std::string& action, std::string& error);
  void Start(const std::string& unit);
  // Whether a unit file that the service is generated from is there.
  bool UnitFileFor(const std::string& service) const;
  std::string StateAfterStart(const std::string& unit) const;

  // Records the read; false (with the injected failure in result) when it fails.
  bool Read(const std::string& call, base::RunResult& result);

  Actions actions_;
  Actions reads_;
  unsigned slept_ = 0;
};

}  // namespace marvik::host
