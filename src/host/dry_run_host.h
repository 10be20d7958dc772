// The host of a dry run: reads go to the host underneath, changes are
// recorded and reported as done. The run's plan is decided from the real
// reads; what carrying it out would change is simulated here, and only
// this: a secret it creates exists, the ports of a service or container it
// takes down are free until the next unit or container is put in place, a
// service it started is active, a container it started (by its service or
// by podman run) runs and is healthy, and its waits move a clock instead of
// sleeping.
#pragma once

#include <set>

#include "host/recording_host.h"

namespace marvik::host {

class DryRunHost : public RecordingHost {
 public:
  explicit DryRunHost(Host& real) : RecordingHost(real) {}

  // A secret this run would have created exists from then on.
  bool SecretExists(const std::string& name) override {
    return created_.count(name) > 0 || inner().SecretExists(name);
  }
  base::RunResult PortUsers(const std::string& port) override;
  base::RunResult ServiceState(const std::string& service) override;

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
                           unsigned /*mode*/) override {
    return WriteFile(path, content);
  }
  base::Status RemoveFile(const std::string& path) override;
  base::Status RemoveAll(const std::string& path) override;
  // The waits are skipped; the clock moves by them so that a window ends.
  void Sleep(unsigned seconds) override { slept_ += uint64_t{seconds} * 1000; }
  base::RunResult StartServices(const std::vector<std::string>& services) override;
  base::RunResult QueueStart(const std::vector<std::string>& services) override {
    started_ = true;
    return Done(action::QueueStart(services));
  }
  base::RunResult StopServices(const std::vector<std::string>& services) override {
    portsReleased_ = true;
    return Done(action::StopServices(services));
  }
  base::RunResult ServiceStates(const std::vector<std::string>& services) override;
  base::RunResult InspectContainers(const std::vector<std::string>& names) override;
  void SleepMilliseconds(unsigned milliseconds) override { slept_ += milliseconds; }
  uint64_t Milliseconds() override { return slept_; }

 private:
  base::RunResult Done(std::string action);

  uint64_t slept_ = 0;
  std::set<std::string> created_;  // secrets

  // An old service or container was taken down and nothing new put in its
  // place yet: the ports it holds would be free by now.
  bool portsReleased_ = false;
  // Services were started: from then on every check finds them active.
  bool started_ = false;
};

}  // namespace marvik::host
