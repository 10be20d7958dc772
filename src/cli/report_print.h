// The printers of a create or delete run's report: a dry run's "Would ..."
// lines as each step is told, and the JSON document at the end.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "deploy/report.h"

namespace marvik::cli {

// The version of the JSON reports; a later minor version only adds fields.
inline constexpr const char* kReportFormatVersion = "1.0";

// One line for each step (a changed or new unit's diff after its line),
// written to out the moment the step is told.
class WouldLines : public deploy::ReportListener {
 public:
  explicit WouldLines(std::ostream& out) : out_(out) {}

  void InitCommand(const std::string& command) override;
  void Pulled(const std::string& image) override;
  void SecretCreated(const std::string& name) override;
  void SecretFromFile(const std::string& name, bool replaced) override;
  void PodKept(const std::string& pod) override;
  void FolderRemoved(const std::string& path) override;
  void UnitWritten(const quadlet::PlannedUnit& unit, const quadlet::UnitOnDisk& before,
                   const std::string& diff) override;
  void LeftRunning(const quadlet::PlannedUnit& unit) override;
  void TakenDown(const std::string& service) override;
  void ContainerRemoved(const std::string& name) override;
  void CommandRun(const std::vector<std::string>& args) override;
  void Reloaded() override;
  void Started(const std::string& service) override;
  void Checked(const std::string& service) override;
  void KeptAside(const std::string& name, const std::string& aside) override;
  void RolledBack(const std::string& kind, const std::string& name,
                  const std::string& what) override;
  void Pruned(const std::string& kind, const std::string& name, unsigned revision,
              const std::string& deployment) override;

 private:
  void Say(const std::string& line) { out_ << line << '\n'; }

  std::ostream& out_;
};

// How the run went, beside what its report holds.
struct RunOutcome {
  std::string command = {};  // "create", "delete container", "delete pod"
  bool dryRun = false;
  bool withoutSystemd = false;
  bool changed = false;    // the host, or in a dry run would be
  std::string error = {};  // "" when the run succeeded
};

// The JSON document (schema/marvik-report.schema.json), ending in a newline.
std::string ReportJson(const deploy::Report& report, const RunOutcome& outcome);

}  // namespace marvik::cli
