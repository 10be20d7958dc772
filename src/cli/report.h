// What a create run did, or in a dry run would do: the walk tells each step
// here as it happens. A dry run prints the steps as "Would ..." lines on
// standard output; a real run leaves the telling to its log lines.
#pragma once

#include <string>
#include <vector>

#include "quadlet/unit_files.h"

namespace marvik::cli {

class Report {
 public:
  explicit Report(bool dryRun) : dryRun_(dryRun) {}

  bool dryRun() const { return dryRun_; }

  void InitCommand(const std::string& command) const;
  void Pulled(const std::string& image) const;
  void SecretCreated(const std::string& name) const;
  void PodKept(const std::string& pod) const;
  void FolderRemoved(const std::string& path) const;
  // before: the file at the unit's path as it was when the walk reached it.
  void UnitWritten(const quadlet::PlannedUnit& unit, const quadlet::UnitOnDisk& before) const;
  void LeftRunning(const std::string& name) const;
  void TakenDown(const std::string& service) const;
  void ContainerRemoved(const std::string& name) const;
  void CommandRun(const std::vector<std::string>& args) const;
  void Reloaded() const;
  void Started(const std::string& service) const;
  void Checked(const std::string& service) const;

 private:
  void Say(const std::string& line) const;

  bool dryRun_;
};

}  // namespace marvik::cli
