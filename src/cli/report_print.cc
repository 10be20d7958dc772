/*
 * Turns the steps of a run into output in two ways. WouldLines writes a line to its stream as soon
 * as a step is told and keeps nothing; it has no dry-run check of its own, so it should listen
 * only where "Would ..." is true. ReportJson works from the finished report and the run's outcome
 * instead: it turns the entries into JSON through EntryJson, gathers the containers' images and
 * secrets into totals, and returns the document as a string for the caller to print.
 */
#include "cli/report_print.h"

#include <nlohmann/json.hpp>

#include "base/process.h"

namespace marvik::cli {

void WouldLines::InitCommand(const std::string& command) {
  Say("Would run init command: " + command);
}

void WouldLines::Pulled(const std::string& image) { Say("Would pull image " + image); }

void WouldLines::SecretCreated(const std::string& name) { Say("Would ask for secret " + name); }

void WouldLines::SecretFromFile(const std::string& name, bool replaced) {
  Say((replaced ? "Would replace secret " : "Would create secret ") + name);
}

void WouldLines::PodKept(const std::string& pod) {
  Say("Pod " + pod + " exists and is kept (--update)");
}

void WouldLines::FolderRemoved(const std::string& path) { Say("Would remove folder " + path); }

// The diff arrives ready made and is written as it is, with no newline added, so it has to end in
// one for the next step to begin on its own line. An unchanged unit gets its line only, whatever
// diff holds.
void WouldLines::UnitWritten(const quadlet::PlannedUnit& unit, const quadlet::UnitOnDisk& before,
                             const std::string& diff) {
  if (before.unchanged) {
    Say("Unit " + unit.path + ": unchanged");
    return;
  }
  Say("Unit " + unit.path + (before.exists ? ": changed" : ": new"));
  out_ << diff;
}

void WouldLines::LeftRunning(const quadlet::PlannedUnit& unit) {
  Say(unit.name + " unchanged, would be left running");
}

void WouldLines::TakenDown(const std::string& service) { Say("Would stop and disable " + service); }

void WouldLines::ContainerRemoved(const std::string& name) {
  Say("Would remove container " + name);
}

void WouldLines::CommandRun(const std::vector<std::string>& args) {
  Say("Would run: " + base::RenderCommand("podman", args));
}

void WouldLines::Reloaded() { Say("Would reload the user manager"); }

void WouldLines::Started(const std::string& service) { Say("Would start " + service); }

void WouldLines::Checked(const std::string& service) {
  Say("Would check that " + service + " is active");
}

void WouldLines::KeptAside(const std::string& name, const std::string& aside) {
  Say("Would stop container " + name + " and keep it as " + aside + " until the run has succeeded");
}

void WouldLines::RolledBack(const std::string& kind, const std::string& name,
                            const std::string& what) {
  Say("Would roll back " + kind + " " + name + ": " + what);
}

void WouldLines::Pruned(const std::string& kind, const std::string& name, unsigned revision,
                        const std::string& deployment) {
  Say("Would remove " + kind + " " + name + ", left from revision " + std::to_string(revision) +
      " of " + deployment + " (--prune)");
}

namespace {

using nlohmann::json;

// One pod or container as a JSON object. An empty unitAction, service or command means that the
// entry had none, and its key is then written as null rather than left out. Only "rollback" is
// left out when empty, and the last keys depend on the kind: a pod has "kept", other kinds have
// their images and secrets.
json EntryJson(const deploy::Report::Entry& e) {
  json item = {{"name", e.name}};
  item["unit"] = e.unitAction.empty()
                     ? json(nullptr)
                     : json{{"path", e.unitPath}, {"action", e.unitAction}, {"diff", e.unitDiff}};
  item["service"] =
      e.service.empty()
          ? json(nullptr)
          : json{{"name", e.service},
                 {"actions", e.serviceActions},
                 {"state", e.serviceState.empty() ? json(nullptr) : json(e.serviceState)}};
  item["command"] = e.command.empty() ? json(nullptr) : json(e.command);
  item["removed"] = e.removed;
  if (!e.rollback.empty()) item["rollback"] = e.rollback;
  if (e.kind == "pod") {
    item["kept"] = e.kept;
  } else {
    item["images_pulled"] = e.pulled;
    item["secrets_created"] = e.secrets;
  }
  return item;
}

}  // namespace

std::string ReportJson(const deploy::Report& report, const RunOutcome& outcome) {
  json out = {{"format_version", kReportFormatVersion},
              {"command", outcome.command},
              {"dry_run", outcome.dryRun},
              {"mode", outcome.withoutSystemd ? "direct" : "systemd"}};
  // Made as an array from the start, since a default json value is null: a run without init
  // commands then gives [] here.
  json init = json::array();
  for (const auto& [line, ok] : report.initCommands()) {
    // A dry run reports "not run" whatever ok holds; ok counts only in a real run.
    init.push_back({{"command", line},
                    {"status", outcome.dryRun ? "not run"
                               : ok           ? "ok"
                                              : "failed"}});
  }
  out["init_commands"] = init;
  json pod = nullptr;
  json containers = json::array();
  json pulled = json::array();
  // Starts with the secrets made from files, and the loop adds those of the containers: one from a
  // file and two from containers give a list of three.
  json secrets = report.secretsFromFile();
  bool rolledBack = false;
  for (const deploy::Report::Entry& e : report.entries()) {
    // Taken before the pod branch leaves the loop body, so that a pod's rollback counts too.
    rolledBack = rolledBack || !e.rollback.empty();
    if (e.kind == "pod") {
      pod = EntryJson(e);
      continue;
    }
    containers.push_back(EntryJson(e));
    for (const auto& image : e.pulled) pulled.push_back(image);
    for (const auto& secret : e.secrets) secrets.push_back(secret);
  }
  out["pod"] = pod;
  out["containers"] = containers;
  out["images_pulled"] = pulled;
  out["secrets_created"] = secrets;
  out["secrets_replaced"] = report.secretsReplaced();
  if (!report.pruned().empty()) out["pruned"] = report.pruned();
  if (!report.deployment().empty()) {
    // Revision 0 stands for no revision and is written as null.
    out["deployment"] = {{"name", report.deployment()},
                         {"revision", report.revision() == 0 ? json() : json(report.revision())}};
  }
  out["changed"] = outcome.changed;
  out["rolled_back"] = rolledBack;
  out["started_together"] = report.startedTogether();
  out["result"] = outcome.error.empty() ? "ok" : "failed";
  if (!outcome.error.empty()) {
    out["error"] = {{"message", outcome.error}, {"step", report.step()}};
  }
  // Invalid UTF-8 in a value is replaced rather than ending the run.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace marvik::cli
