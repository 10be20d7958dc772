// What a create or delete run did, or in a dry run would do: the walk tells
// each step here as it happens, and the report keeps it. Printers above this
// layer read it at the end (the JSON report) or listen to each step as it is
// told (a dry run's "Would ..." lines, which stand between the other lines
// of standard output at the moment the step happens).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quadlet/unit_files.h"

namespace marvik::deploy {

// Told each step that a dry run names, in the order of the walk.
class ReportListener {
 public:
  virtual ~ReportListener() = default;
  virtual void InitCommand(const std::string& command) = 0;
  virtual void Pulled(const std::string& image) = 0;
  virtual void SecretCreated(const std::string& name) = 0;
  virtual void SecretFromFile(const std::string& name, bool replaced) = 0;
  virtual void PodKept(const std::string& pod) = 0;
  virtual void FolderRemoved(const std::string& path) = 0;
  // diff: the unified diff of the file against the unit, unless it is unchanged.
  virtual void UnitWritten(const quadlet::PlannedUnit& unit, const quadlet::UnitOnDisk& before,
                           const std::string& diff) = 0;
  virtual void LeftRunning(const quadlet::PlannedUnit& unit) = 0;
  virtual void TakenDown(const std::string& service) = 0;
  virtual void ContainerRemoved(const std::string& name) = 0;
  virtual void CommandRun(const std::vector<std::string>& args) = 0;
  virtual void Reloaded() = 0;
  virtual void Started(const std::string& service) = 0;
  virtual void Checked(const std::string& service) = 0;
  virtual void KeptAside(const std::string& name, const std::string& aside) = 0;
  virtual void RolledBack(const std::string& kind, const std::string& name,
                          const std::string& what) = 0;
  // --prune: a pod or container of an earlier revision that the document
  // dropped is removed.
  virtual void Pruned(const std::string& kind, const std::string& name, unsigned revision,
                      const std::string& deployment) = 0;
};

class Report {
 public:
  // One pod or container and what happened to it.
  struct Entry {
    std::string kind;  // "pod" or "container"
    std::string name;
    std::string unitPath, unitAction, unitDiff;  // unitAction "" when the unit was not touched
    std::string service;
    std::vector<std::string> serviceActions;  // "stopped", "started", "left running"
    std::string serviceState;                 // at the check
    std::vector<std::string> command;         // direct mode: podman and its arguments
    std::vector<std::string> pulled, secrets;
    bool removed = false;  // the container or pod itself
    bool kept = false;     // the pod, with --update
    std::string rollback;  // see RolledBack
  };

  // listener, when given, hears each step as it is told; it outlives the report.
  explicit Report(ReportListener* listener = nullptr) : listener_(listener) {}

  // Where the walk is: "load", "init", "checks", "pod", "container NAME",
  // "start"; a failure is reported at the step it happened in.
  void Step(const std::string& step) { step_ = step; }
  // The pod or container that the next steps belong to.
  void Pod(const std::string& name);
  void Container(const std::string& name);
  // The steps told next belong to the container reached earlier again.
  void Resume(const std::string& name);

  void InitCommand(const std::string& command, bool ok);
  void Pulled(const std::string& image);
  // A secret asked for at the terminal, for the current container.
  void SecretCreated(const std::string& name);
  // A secret settled from the secrets file before any container: created,
  // or replaced by another value.
  void SecretFromFile(const std::string& name, bool replaced);
  void PodKept(const std::string& pod);
  void FolderRemoved(const std::string& path);
  // before: the file at the unit's path as it was when the walk reached it.
  void UnitWritten(const quadlet::PlannedUnit& unit, const quadlet::UnitOnDisk& before);
  void UnitRemoved(const std::string& path);
  void LeftRunning(const quadlet::PlannedUnit& unit);
  void TakenDown(const std::string& service);
  void ContainerRemoved(const std::string& name);
  void PodRemoved(const std::string& name);
  void CommandRun(const std::vector<std::string>& args);
  void Reloaded();
  void Started(const std::string& service);
  void Checked(const std::string& service);
  // --start-together: this run's services got one start call and one window.
  void StartedTogether() { startedTogether_ = true; }
  // --rollback, direct mode: the existing container stopped and renamed.
  void KeptAside(const std::string& name, const std::string& aside);
  // --rollback after a failure: what became of the pod or container
  // ("restored", "removed", "restore-failed").
  void RolledBack(const std::string& kind, const std::string& name, const std::string& what);
  void Pruned(const std::string& kind, const std::string& name, unsigned revision,
              const std::string& deployment);

  // What was told, in the order the pods and containers were reached.
  const std::vector<Entry>& entries() const { return entries_; }
  // Each init command with whether it succeeded.
  const std::vector<std::pair<std::string, bool>>& initCommands() const { return initCommands_; }
  const std::vector<std::string>& secretsFromFile() const { return secretsFromFile_; }
  const std::vector<std::string>& secretsReplaced() const { return secretsReplaced_; }
  // "pod NAME" or "container NAME", each pruned.
  const std::vector<std::string>& pruned() const { return pruned_; }
  // The revision the run recorded of its deployment (0: none).
  void Recorded(const std::string& deployment, unsigned revision) {
    deployment_ = deployment;
    revision_ = revision;
  }
  const std::string& deployment() const { return deployment_; }
  unsigned revision() const { return revision_; }
  bool startedTogether() const { return startedTogether_; }
  // The step the walk was at last: where a failure happened.
  const std::string& step() const { return step_; }

 private:
  Entry& Current();
  Entry& ByService(const std::string& service);

  ReportListener* listener_;
  std::string step_;
  std::vector<Entry> entries_;
  std::map<std::string, size_t> services_;  // service -> entry
  size_t current_ = 0;                      // the entry the next steps belong to
  std::vector<std::pair<std::string, bool>> initCommands_;
  bool startedTogether_ = false;
  std::vector<std::string> secretsFromFile_, secretsReplaced_, pruned_;
  std::string deployment_;
  unsigned revision_ = 0;
};

}  // namespace marvik::deploy
