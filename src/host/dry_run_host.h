// The host of a dry run: reads go to the host underneath, changes are
// recorded and reported as done.
#pragma once

#include "host/host.h"

namespace marvik::host {

class DryRunHost : public Host {
 public:
  explicit DryRunHost(Host& real) : real_(real) {}

  // The changes a real run would have made, in order.
  const Actions& actions() const { return actions_; }

  bool PodExists(const std::string& pod) override { return real_.PodExists(pod); }
  bool ContainerExists(const std::string& name) override { return real_.ContainerExists(name); }
  bool ImageExists(const std::string& image) override { return real_.ImageExists(image); }
  bool SecretExists(const std::string& name) override { return real_.SecretExists(name); }
  bool LoggedIn(const std::string& registry) override { return real_.LoggedIn(registry); }
  base::RunResult PortUsers(const std::string& port) override;
  base::RunResult ServiceState(const std::string& service) override;
  base::RunResult Whoami() override { return real_.Whoami(); }
  base::PathState LookUp(const std::string& path, std::string& error, bool followLinks) override {
    return real_.LookUp(path, error, followLinks);
  }
  bool ReadFile(const std::string& path, std::string& content, bool& missing,
                std::string& error) override {
    return real_.ReadFile(path, content, missing, error);
  }
  std::vector<std::string> SubFolders(const std::string& path) override {
    return real_.SubFolders(path);
  }

  base::RunResult RunInitCommand(const std::string& command) override;
  base::RunResult Podman(const std::vector<std::string>& args) override;
  base::RunResult CreateSecret(const std::string& name, const std::string& value) override;
  base::Expected<std::string> AskSecret(const std::string& name,
                                        const std::string& prompt) override;
  base::RunResult Systemctl(const std::string& verb, const std::string& unit) override;
  base::RunResult DaemonReload() override;
  bool MakeDirs(const std::string& path, std::string& error) override;
  bool WriteFile(const std::string& path, const std::string& content, std::string& error) override;
  bool RemoveFile(const std::string& path, std::string& error) override;
  bool RemoveAll(const std::string& path, std::string& error) override;
  void Sleep(unsigned /*seconds*/) override {}

 private:
  base::RunResult Done(std::string action);

  Host& real_;
  Actions actions_;
  // An old service or container was taken down and nothing new put in its
  // place yet: the ports it holds would be free by now.
  bool portsReleased_ = false;
  // Services were started: from then on every check finds them active.
  bool started_ = false;
};

}  // namespace marvik::host
