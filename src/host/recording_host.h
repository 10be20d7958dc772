// A host in front of another: reads go through, and every change is recorded
// (as host.h writes it) before it is made, so that a run can say what it
// changed. One that fails without leaving anything behind (a pull, a file
// written or removed) is struck off again: nothing of it stays.
#pragma once

#include "host/host.h"

namespace marvik::host {

// Wraps another host and builds a list of the changes asked for through it. A read or a pause is
// passed straight on; a change first adds its line to the list and then goes to the inner host,
// whose result is returned unchanged. For a pull and for single-file operations a failure takes
// that line off again, which relies on it still being the last one. Changes made directly on the
// inner host do not appear.
class RecordingHost : public Host {
 public:
  // Holds a reference and does not own the inner host, which must outlive this object.
  explicit RecordingHost(Host& inner) : inner_(inner) {}

  // The changes, in order.
  const Actions& actions() const { return actions_; }

  bool PodExists(const std::string& pod) override { return inner_.PodExists(pod); }
  bool ContainerExists(const std::string& name) override { return inner_.ContainerExists(name); }
  bool ImageExists(const std::string& image) override { return inner_.ImageExists(image); }
  bool SecretExists(const std::string& name) override { return inner_.SecretExists(name); }
  base::RunResult InspectSecret(const std::string& name) override {
    return inner_.InspectSecret(name);
  }
  bool CanAsk() override { return inner_.CanAsk(); }
  bool LoggedIn(const std::string& registry) override { return inner_.LoggedIn(registry); }
  base::RunResult PortUsers(const std::string& port) override { return inner_.PortUsers(port); }
  base::RunResult ServiceState(const std::string& service) override {
    return inner_.ServiceState(service);
  }
  base::RunResult Whoami() override { return inner_.Whoami(); }
  base::Expected<base::PathState> LookUp(const std::string& path, bool followLinks) override {
    return inner_.LookUp(path, followLinks);
  }
  base::Expected<std::optional<std::string>> ReadFile(const std::string& path) override {
    return inner_.ReadFile(path);
  }
  std::vector<std::string> SubFolders(const std::string& path) override {
    return inner_.SubFolders(path);
  }
  base::Expected<unsigned> FileMode(const std::string& path) override {
    return inner_.FileMode(path);
  }

  // Stays on record when it fails, since a shell command may have done part of its work before it
  // stopped.
  base::RunResult RunInitCommand(const std::string& command) override {
    Record(action::InitCommand(command));
    return inner_.RunInitCommand(command);
  }
  base::RunResult Podman(const std::vector<std::string>& args) override {
    Record(action::Podman(args));
    base::RunResult result = inner_.Podman(args);
    // Only a failed pull is struck off. A failed run or pod create may leave a container or pod
    // behind, so its line has to stay for the list to account for it. The empty check guards the
    // look at args[0].
    if (!result.ok() && !args.empty() && args[0] == "pull") StrikeLast();
    return result;
  }
  base::RunResult CreateSecret(const std::string& name, const std::string& value,
                               const SecretOptions& options) override {
    // Only the name and options go into the record; the value is handed to the inner host alone
    // and must stay out of the list, which may be shown.
    Record(action::CreateSecret(name, options));
    return inner_.CreateSecret(name, value, options);
  }
  base::Expected<std::string> AskSecret(const std::string& name,
                                        const std::string& prompt) override {
    // Neither the prompt nor the answer is recorded, only that this secret was asked for.
    Record(action::AskSecret(name));
    return inner_.AskSecret(name, prompt);
  }
  base::RunResult Systemctl(const std::string& verb, const std::string& unit) override {
    Record(action::Systemctl(verb, unit));
    return inner_.Systemctl(verb, unit);
  }
  base::RunResult DaemonReload() override {
    Record(action::DaemonReload());
    return inner_.DaemonReload();
  }
  // Kept even on failure: of a/b/c, the folders a and a/b may exist by the time c fails.
  base::Status MakeDirs(const std::string& path) override {
    Record(action::MakeDirs(path));
    return inner_.MakeDirs(path);
  }
  base::Status WriteFile(const std::string& path, const std::string& content) override {
    Record(action::WriteFile(path));
    return Kept(inner_.WriteFile(path, content));
  }
  base::Status RestoreFile(const std::string& path, const std::string& content,
                           unsigned mode) override {
    // Recorded as a plain write, as the action lines have no form of their own for a restore; the
    // mode does not appear.
    Record(action::WriteFile(path));
    return Kept(inner_.RestoreFile(path, content, mode));
  }
  base::Status RemoveFile(const std::string& path) override {
    Record(action::RemoveFile(path));
    return Kept(inner_.RemoveFile(path));
  }
  // Not passed through Kept, unlike RemoveFile: a removal that fails halfway may already have
  // deleted part of the tree.
  base::Status RemoveAll(const std::string& path) override {
    Record(action::RemoveAll(path));
    return inner_.RemoveAll(path);
  }
  void Sleep(unsigned seconds) override { inner_.Sleep(seconds); }
  base::RunResult StartServices(const std::vector<std::string>& services) override {
    Record(action::StartServices(services));
    return inner_.StartServices(services);
  }
  // A line means that the start was requested, not that the service came up.
  base::RunResult QueueStart(const std::vector<std::string>& services) override {
    Record(action::QueueStart(services));
    return inner_.QueueStart(services);
  }
  base::RunResult StopServices(const std::vector<std::string>& services) override {
    Record(action::StopServices(services));
    return inner_.StopServices(services);
  }
  base::RunResult ServiceStates(const std::vector<std::string>& services) override {
    return inner_.ServiceStates(services);
  }
  void SleepMilliseconds(unsigned milliseconds) override { inner_.SleepMilliseconds(milliseconds); }
  uint64_t Milliseconds() override { return inner_.Milliseconds(); }
  // Counted as a read and left unrecorded, although the real host writes a short-lived folder for
  // it.
  std::optional<base::RunResult> GeneratorVerdict(
      const std::vector<std::pair<std::string, std::string>>& units) override {
    return inner_.GeneratorVerdict(units);
  }
  base::RunResult ServiceProperties(const std::vector<std::string>& units) override {
    return inner_.ServiceProperties(units);
  }
  base::RunResult InspectContainers(const std::vector<std::string>& names) override {
    return inner_.InspectContainers(names);
  }
  base::RunResult InspectImages(const std::vector<std::string>& names) override {
    return inner_.InspectImages(names);
  }
  base::RunResult InspectPod(const std::string& name) override { return inner_.InspectPod(name); }
  std::string PodmanVersion() override { return inner_.PodmanVersion(); }
  base::RunResult ContainerLogs(const std::string& name, unsigned lines) override {
    return inner_.ContainerLogs(name, lines);
  }
  std::vector<std::string> FilesIn(const std::string& path) override {
    return inner_.FilesIn(path);
  }

 protected:
  // Open to subclasses, which can add lines of their own. Such a line must not be added between a
  // change's own line and its StrikeLast, or the wrong one is removed.
  void Record(std::string action) { actions_.push_back(std::move(action)); }
  Host& inner() { return inner_; }

 private:
  // Needs a line to remove, as pop_back on an empty vector is undefined. Its callers have each
  // recorded one just before.
  void StrikeLast() { actions_.pop_back(); }
  // A file is written whole or not at all (a temporary file, then rename),
  // and removed or not.
  base::Status Kept(base::Status done) {
    // By now the line is already in the list. With one earlier change, a failed write takes the
    // list from one line to two and back to one; a successful write leaves it at two.
    if (!done) StrikeLast();
    return done;
  }

  Host& inner_;
  // Grows in call order and is not cleared between calls, so the same change made twice gives two
  // lines.
  Actions actions_;
};

// Whether the recorded changes changed anything that stays: a reload, an init
// command or a question at the terminal alone do not.
bool ChangedAnything(const Actions& actions);

}  // namespace marvik::host
