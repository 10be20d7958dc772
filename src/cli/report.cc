/*
 * Prints what a run would do, as lines of text on standard output. The step methods build their
 * wording and hand it to Say, which drops the line unless the run is a dry one, so callers can
 * report a step in either mode. UnitWritten also writes a diff past Say and therefore checks the
 * mode itself. Nothing is kept between calls, so the output follows the order in which the steps
 * are told.
 */
#include "cli/report.h"

#include <iostream>

#include "base/diff.h"
#include "base/process.h"

namespace marvik::cli {

void Report::Say(const std::string& line) const {
  if (dryRun_) std::cout << line << '\n';
}

void Report::InitCommand(const std::string& command) const {
  Say("Would run init command: " + command);
}

void Report::Pulled(const std::string& image) const { Say("Would pull image " + image); }

void Report::SecretCreated(const std::string& name) const { Say("Would ask for secret " + name); }

void Report::PodKept(const std::string& pod) const {
  Say("Pod " + pod + " exists and is kept (--update)");
}

void Report::FolderRemoved(const std::string& path) const { Say("Would remove folder " + path); }

// The unit's path and how the file changes: unchanged, or the unified diff
// against what was there (against /dev/null for a new file).
void Report::UnitWritten(const quadlet::PlannedUnit& unit,
                         const quadlet::UnitOnDisk& before) const {
  // The diff below goes straight to std::cout, so without this return a real run would print it;
  // the return also spares that run the work of making the diff.
  if (!dryRun_) return;
  if (before.unchanged) {
    Say("Unit " + unit.path + ": unchanged");
    return;
  }
  Say("Unit " + unit.path + (before.exists ? ": changed" : ": new"));
  std::cout << base::UnifiedDiff({before.exists ? unit.path : "/dev/null", before.text},
                                 {unit.path, unit.text});
}

void Report::LeftRunning(const std::string& name) const {
  Say(name + " unchanged, would be left running");
}

void Report::TakenDown(const std::string& service) const {
  Say("Would stop and disable " + service);
}

void Report::ContainerRemoved(const std::string& name) const {
  Say("Would remove container " + name);
}

void Report::CommandRun(const std::vector<std::string>& args) const {
  Say("Would run: " + base::RenderCommand("podman", args));
}

void Report::Reloaded() const { Say("Would reload the user manager"); }

void Report::Started(const std::string& service) const { Say("Would start " + service); }

void Report::Checked(const std::string& service) const {
  Say("Would check that " + service + " is active");
}

}  // namespace marvik::cli
