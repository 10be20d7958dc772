// The host as it is: podman, systemctl --user, lsof, bash and the file system.
#pragma once

#include "host/host.h"

namespace marvik::host {

// Where the secret prompt goes: standard output as ever, or, when that
// carries a report (--output json), the terminal.
enum class PromptTo { StandardOutput, Terminal };

// Acts on the machine itself, keeping no cache, so two equal reads may differ when something else
// changed the host in between. Its only state is the prompt's destination, fixed at construction
// and used when a secret is asked for; the other methods depend on their arguments and the system
// alone.
class RealHost : public Host {
 public:
  // explicit keeps a bare PromptTo from being converted into a host. A caller whose standard
  // output carries a report must pass Terminal, or the prompt ends up inside that report.
  explicit RealHost(PromptTo prompt = PromptTo::StandardOutput) : prompt_(prompt) {}

  bool PodExists(const std::string& pod) override;
  bool ContainerExists(const std::string& name) override;
  bool ImageExists(const std::string& image) override;
  bool SecretExists(const std::string& name) override;
  base::RunResult InspectSecret(const std::string& name) override;
  bool CanAsk() override;
  bool LoggedIn(const std::string& registry) override;
  base::RunResult PortUsers(const std::string& port) override;
  base::RunResult ServiceState(const std::string& service) override;
  base::RunResult Whoami() override;
  // followLinks has its default of true on Host only. Default arguments follow the static type, so
  // a call through a RealHost variable has to give both arguments.
  base::Expected<base::PathState> LookUp(const std::string& path, bool followLinks) override;
  base::Expected<std::optional<std::string>> ReadFile(const std::string& path) override;
  std::vector<std::string> SubFolders(const std::string& path) override;
  base::Expected<unsigned> FileMode(const std::string& path) override;

  base::RunResult RunInitCommand(const std::string& command) override;
  base::RunResult Podman(const std::vector<std::string>& args) override;
  base::RunResult CreateSecret(const std::string& name, const std::string& value,
                               const SecretOptions& options) override;
  // The name is not used here: the prompt must already say which secret is meant. The answer comes
  // back without being stored.
  base::Expected<std::string> AskSecret(const std::string& name,
                                        const std::string& prompt) override;
  base::RunResult Systemctl(const std::string& verb, const std::string& unit) override;
  base::RunResult DaemonReload() override;
  base::Status MakeDirs(const std::string& path) override;
  base::Status WriteFile(const std::string& path, const std::string& content) override;
  // Unlike WriteFile, this takes the mode as well; pair it with FileMode, read before the file is
  // changed.
  base::Status RestoreFile(const std::string& path, const std::string& content,
                           unsigned mode) override;
  base::Status RemoveFile(const std::string& path) override;
  base::Status RemoveAll(const std::string& path) override;
  void Sleep(unsigned seconds) override;
  base::RunResult StartServices(const std::vector<std::string>& services) override;
  base::RunResult StopServices(const std::vector<std::string>& services) override;
  base::RunResult QueueStart(const std::vector<std::string>& services) override;
  base::RunResult ServiceStates(const std::vector<std::string>& services) override;
  void SleepMilliseconds(unsigned milliseconds) override;
  uint64_t Milliseconds() override;
  // An empty optional means that no generator was found, which is not the same as units being
  // accepted.
  std::optional<base::RunResult> GeneratorVerdict(
      const std::vector<std::pair<std::string, std::string>>& units) override;

  base::RunResult ServiceProperties(const std::vector<std::string>& units) override;
  base::RunResult InspectContainers(const std::vector<std::string>& names) override;
  base::RunResult InspectImages(const std::vector<std::string>& names) override;
  base::RunResult InspectPod(const std::string& name) override;
  std::string PodmanVersion() override;
  base::RunResult ContainerLogs(const std::string& name, unsigned lines) override;
  std::vector<std::string> FilesIn(const std::string& path) override;

 private:
  // Has no setter, so the prompt cannot change place during a run.
  PromptTo prompt_;
};

}  // namespace marvik::host
