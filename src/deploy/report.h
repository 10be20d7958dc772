// What a create or delete run did, or in a dry run would do: the walk tells
// each step here as it happens. A dry run in text prints the steps as
// "Would ..." lines on standard output; --output json renders the whole
// report once at the end, for a real run and a dry run alike.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "quadlet/unit_files.h"

namespace marvik::deploy {

// The version of the JSON reports; a later minor version only adds fields.
inline constexpr const char* kReportFormatVersion = "1.0";

class Report {
 public:
  enum class Lines { None, WouldLines };
  Report(bool dryRun, Lines lines);

  bool dryRun() const { return dryRun_; }

  // Where the walk is: "load", "init", "checks", "pod", "container NAME",
  // "start"; a failure is reported at the step it happened in.
  void Step(const std::string& step) const { step_ = step; }
  // The pod or container that the next steps belong to.
  void Pod(const std::string& name) const;
  void Container(const std::string& name) const;

  void InitCommand(const std::string& command, bool ok) const;
  void Pulled(const std::string& image) const;
  // A secret asked for at the terminal, for the current container.
  void SecretCreated(const std::string& name) const;
  // A secret settled from the secrets file before any container: created,
  // or replaced by another value.
  void SecretFromFile(const std::string& name, bool replaced) const;
  void PodKept(const std::string& pod) const;
  void FolderRemoved(const std::string& path) const;
  // before: the file at the unit's path as it was when the walk reached it.
  void UnitWritten(const quadlet::PlannedUnit& unit, const quadlet::UnitOnDisk& before) const;
  void UnitRemoved(const std::string& path) const;
  void LeftRunning(const quadlet::PlannedUnit& unit) const;
  void TakenDown(const std::string& service) const;
  void ContainerRemoved(const std::string& name) const;
  void PodRemoved(const std::string& name) const;
  void CommandRun(const std::vector<std::string>& args) const;
  void Reloaded() const;
  void Started(const std::string& service) const;
  void Checked(const std::string& service) const;
  // --start-together: this run's services got one start call and one window.
  void StartedTogether() const { startedTogether_ = true; }
  // --rollback, direct mode: the existing container stopped and renamed.
  void KeptAside(const std::string& name, const std::string& aside) const;
  // --rollback after a failure: what became of the pod or container
  // ("restored", "removed", "restore-failed").
  void RolledBack(const std::string& kind, const std::string& name, const std::string& what) const;

  // The JSON document: command ("create", "delete container", ...), mode,
  // changed, and error ("" when the run succeeded).
  std::string Json(const std::string& command, bool withoutSystemd, bool changed,
                   const std::string& error) const;

 private:
  // One pod or container and what happened to it.
  struct Entry {
    std::string kind;  // "pod" or "container"
    std::string name;
    std::string unitPath, unitAction, unitDiff;
    std::string service;
    std::vector<std::string> serviceActions;  // "stopped", "started", "left running"
    std::string serviceState;                 // at the check
    std::vector<std::string> command;         // direct mode: podman and its arguments
    std::vector<std::string> pulled, secrets;
    bool removed = false;  // the container or pod itself
    bool kept = false;     // the pod, with --update
    std::string rollback;  // see RolledBack
  };

  void Say(const std::string& line) const;
  Entry& Current() const;
  Entry& ByService(const std::string& service) const;

  bool dryRun_;
  Lines lines_;
  mutable std::string step_;
  mutable std::vector<Entry> entries_;
  mutable std::map<std::string, size_t> services_;  // service -> entry
  mutable std::vector<std::pair<std::string, bool>> initCommands_;
  mutable bool startedTogether_ = false;
  mutable std::vector<std::string> secretsFromFile_, secretsReplaced_;
};

}  // namespace marvik::deploy
