// The one interface to the world that create and delete act on: podman,
// systemctl --user, unit files and folders, init commands and the secret
// prompt. The real host does it; the dry-run host records the changes
// instead of making them; the fake keeps everything in memory for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/process.h"

namespace marvik::host {

// How a secret is created: a label to keep with it ("" for none), and
// whether it takes the place of a secret of the same name.
struct SecretOptions {
  std::string label;
  bool replace = false;
};

class Host {
 public:
  virtual ~Host() = default;

  // Reads: they change nothing, and a dry run makes them for real.
  virtual bool PodExists(const std::string& pod) = 0;
  virtual bool ContainerExists(const std::string& name) = 0;
  virtual bool ImageExists(const std::string& image) = 0;
  virtual bool SecretExists(const std::string& name) = 0;
  // podman secret inspect NAME: its JSON, which holds no value, on standard
  // output; error apart.
  virtual base::RunResult InspectSecret(const std::string& name) = 0;
  // Whether the secret prompt can be answered: standard input is a terminal.
  virtual bool CanAsk() = 0;
  // podman login --get-login HOST
  virtual bool LoggedIn(const std::string& registry) = 0;
  // lsof -i :PORT
  virtual base::RunResult PortUsers(const std::string& port) = 0;
  // systemctl --user is-active SERVICE
  virtual base::RunResult ServiceState(const std::string& service) = 0;
  virtual base::RunResult Whoami() = 0;
  // stat(2), or lstat(2) with followLinks false: Exists or Missing, or the
  // error that kept it from being known.
  virtual base::Expected<base::PathState> LookUp(const std::string& path,
                                                 bool followLinks = true) = 0;
  // The whole file; nullopt when nothing is at path.
  virtual base::Expected<std::optional<std::string>> ReadFile(const std::string& path) = 0;
  // The names of the folders directly inside path (not links to folders).
  virtual std::vector<std::string> SubFolders(const std::string& path) = 0;
  // The permission bits of the file at path.
  virtual base::Expected<unsigned> FileMode(const std::string& path) = 0;

  // Changes.
  // bash -c COMMAND, its output and error captured apart.
  virtual base::RunResult RunInitCommand(const std::string& command) = 0;
  // podman with args, output and error together: pull, run, rm, pod create, pod rm.
  virtual base::RunResult Podman(const std::vector<std::string>& args) = 0;
  // podman secret create [--replace] [--label=LABEL] NAME -, the value on its
  // standard input.
  virtual base::RunResult CreateSecret(const std::string& name, const std::string& value,
                                       const SecretOptions& options) = 0;
  // The prompt on standard output (or, where that carries a report, on the
  // terminal), then one line read with echo off.
  virtual base::Expected<std::string> AskSecret(const std::string& name,
                                                const std::string& prompt) = 0;
  // systemctl --user VERB UNIT: start, stop, disable, reset-failed.
  virtual base::RunResult Systemctl(const std::string& verb, const std::string& unit) = 0;
  virtual base::RunResult DaemonReload() = 0;
  virtual base::Status MakeDirs(const std::string& path) = 0;
  // Whole or not at all: a write that fails leaves the file as it was.
  virtual base::Status WriteFile(const std::string& path, const std::string& content) = 0;
  // A file put back as it was: exactly this content and mode.
  virtual base::Status RestoreFile(const std::string& path, const std::string& content,
                                   unsigned mode) = 0;
  // remove(3): a file or an empty folder.
  virtual base::Status RemoveFile(const std::string& path) = 0;
  virtual base::Status RemoveAll(const std::string& path) = 0;

  // The pauses after starting services.
  virtual void Sleep(unsigned seconds) = 0;

  // systemctl --user start of several units in one call.
  virtual base::RunResult StartServices(const std::vector<std::string>& services) = 0;
  // systemctl --user start --no-block SERVICE...: the starts queued, not
  // waited for (a service held until its container is healthy).
  virtual base::RunResult QueueStart(const std::vector<std::string>& services) = 0;
  // systemctl --user stop SERVICE...: every service by one call.
  virtual base::RunResult StopServices(const std::vector<std::string>& services) = 0;
  // systemctl --user is-active of several units: one state a line, in order.
  virtual base::RunResult ServiceStates(const std::vector<std::string>& services) = 0;
  virtual void SleepMilliseconds(unsigned milliseconds) = 0;
  // A monotonic clock for the waits: a window is measured, not summed from
  // its pauses (each read of the states takes time too).
  virtual uint64_t Milliseconds() = 0;

  // The Quadlet generator's verdict on units (file name, text) in a private
  // folder of their own: its dry run, or nullopt where no generator is
  // installed. A read: the units go nowhere else.
  virtual std::optional<base::RunResult> GeneratorVerdict(
      const std::vector<std::pair<std::string, std::string>>& units) = 0;
  // Reads for status, one child each however many names: standard output
  // and error apart, as a missing name still leaves the others' answer.
  // systemctl --user show -p Id,LoadState,ActiveState,SubState,Result,NRestarts,
  // NeedDaemonReload,StateChangeTimestamp UNIT...
  virtual base::RunResult ServiceProperties(const std::vector<std::string>& units) = 0;
  // podman container inspect NAME...
  virtual base::RunResult InspectContainers(const std::vector<std::string>& names) = 0;
  // podman version --format {{.Client.Version}}: "5.4.2"; "" when podman
  // does not say.
  virtual std::string PodmanVersion() = 0;
  // podman logs --tail LINES NAME: the last lines the container wrote.
  virtual base::RunResult ContainerLogs(const std::string& name, unsigned lines) = 0;
  // podman image inspect NAME...
  virtual base::RunResult InspectImages(const std::vector<std::string>& names) = 0;
  // podman pod inspect NAME
  virtual base::RunResult InspectPod(const std::string& name) = 0;
  // The names of the regular files directly inside path; none when it is missing.
  virtual std::vector<std::string> FilesIn(const std::string& path) = 0;
};

// How each change is written in a record of changes, one line each; the
// dry-run host and the fake write the same lines for the same calls.
namespace action {
std::string InitCommand(const std::string& command);
std::string Podman(const std::vector<std::string>& args);
std::string CreateSecret(const std::string& name, const SecretOptions& options);
std::string AskSecret(const std::string& name);
std::string Systemctl(const std::string& verb, const std::string& unit);
std::string StartServices(const std::vector<std::string>& services);
std::string StopServices(const std::vector<std::string>& services);
std::string QueueStart(const std::vector<std::string>& services);
std::string DaemonReload();
std::string MakeDirs(const std::string& path);
std::string WriteFile(const std::string& path);
std::string RemoveFile(const std::string& path);
std::string RemoveAll(const std::string& path);
}  // namespace action

using Actions = std::vector<std::string>;

}  // namespace marvik::host
