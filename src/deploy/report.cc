#include "deploy/report.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "base/diff.h"
#include "base/process.h"
#include "quadlet/paths.h"

namespace marvik::deploy {

Report::Report(bool dryRun, Lines lines) : dryRun_(dryRun), lines_(lines) {}

void Report::Say(const std::string& line) const {
  if (lines_ == Lines::WouldLines) std::cout << line << '\n';
}

void Report::Pod(const std::string& name) const {
  entries_.emplace_back();
  entries_.back().kind = "pod";
  entries_.back().name = name;
  services_[quadlet::ServiceName(name, quadlet::UnitKind::Pod)] = entries_.size() - 1;
}

void Report::Container(const std::string& name) const {
  entries_.emplace_back();
  entries_.back().kind = "container";
  entries_.back().name = name;
  services_[quadlet::ServiceName(name)] = entries_.size() - 1;
}

Report::Entry& Report::Current() const {
  if (entries_.empty()) Container("");
  return entries_.back();
}

Report::Entry& Report::ByService(const std::string& service) const {
  auto it = services_.find(service);
  if (it != services_.end()) return entries_[it->second];
  Entry& entry = Current();
  return entry;
}

void Report::InitCommand(const std::string& command, bool ok) const {
  initCommands_.emplace_back(command, ok);
  Say("Would run init command: " + command);
}

void Report::Pulled(const std::string& image) const {
  Current().pulled.push_back(image);
  Say("Would pull image " + image);
}

void Report::SecretCreated(const std::string& name) const {
  Current().secrets.push_back(name);
  Say("Would ask for secret " + name);
}

void Report::SecretFromFile(const std::string& name, bool replaced) const {
  (replaced ? secretsReplaced_ : secretsFromFile_).push_back(name);
  Say((replaced ? "Would replace secret " : "Would create secret ") + name);
}

void Report::PodKept(const std::string& pod) const {
  Current().kept = true;
  Say("Pod " + pod + " exists and is kept (--update)");
}

void Report::FolderRemoved(const std::string& path) const { Say("Would remove folder " + path); }

// The unit's path and how the file changes: unchanged, or the unified diff
// against what was there (against /dev/null for a new file).
void Report::UnitWritten(const quadlet::PlannedUnit& unit,
                         const quadlet::UnitOnDisk& before) const {
  Entry& entry = Current();
  entry.unitPath = unit.path;
  entry.service = unit.service;
  if (before.unchanged) {
    entry.unitAction = "unchanged";
    Say("Unit " + unit.path + ": unchanged");
    return;
  }
  entry.unitAction = before.exists ? "replaced" : "created";
  entry.unitDiff = base::UnifiedDiff({before.exists ? unit.path : "/dev/null", before.text},
                                     {unit.path, unit.text});
  Say("Unit " + unit.path + (before.exists ? ": changed" : ": new"));
  if (lines_ == Lines::WouldLines) std::cout << entry.unitDiff;
}

void Report::UnitRemoved(const std::string& path) const {
  Entry& entry = Current();
  entry.unitPath = path;
  entry.unitAction = "removed";
}

void Report::LeftRunning(const quadlet::PlannedUnit& unit) const {
  Entry& entry = Current();
  entry.unitPath = unit.path;
  entry.unitAction = "unchanged";
  entry.service = unit.service;
  entry.serviceActions.emplace_back("left running");
  entry.serviceState = "active";
  Say(unit.name + " unchanged, would be left running");
}

void Report::TakenDown(const std::string& service) const {
  Entry& entry = Current();
  entry.service = service;
  entry.serviceActions.emplace_back("stopped");
  Say("Would stop and disable " + service);
}

void Report::ContainerRemoved(const std::string& name) const {
  Current().removed = true;
  Say("Would remove container " + name);
}

void Report::PodRemoved(const std::string& /*name*/) const { Current().removed = true; }

void Report::CommandRun(const std::vector<std::string>& args) const {
  Entry& entry = Current();
  entry.command = {base::LookPath("podman").value_or("podman")};
  entry.command.insert(entry.command.end(), args.begin(), args.end());
  Say("Would run: " + base::RenderCommand("podman", args));
}

void Report::Reloaded() const { Say("Would reload the user manager"); }

void Report::Started(const std::string& service) const {
  Entry& entry = ByService(service);
  entry.service = service;
  entry.serviceActions.emplace_back("started");
  Say("Would start " + service);
}

void Report::Checked(const std::string& service) const {
  Entry& entry = ByService(service);
  entry.service = service;
  entry.serviceState = "active";
  Say("Would check that " + service + " is active");
}

void Report::KeptAside(const std::string& name, const std::string& aside) const {
  Say("Would stop container " + name + " and keep it as " + aside + " until the run has succeeded");
}

void Report::RolledBack(const std::string& kind, const std::string& name,
                        const std::string& what) const {
  Entry* entry = nullptr;
  for (Entry& e : entries_) {
    if (e.kind == kind && e.name == name) entry = &e;
  }
  if (entry == nullptr) {
    if (kind == "pod") {
      Pod(name);
    } else {
      Container(name);
    }
    entry = &entries_.back();
  }
  entry->rollback = what;
  Say("Would roll back " + kind + " " + name + ": " + what);
}

std::string Report::Json(const std::string& command, bool withoutSystemd, bool changed,
                         const std::string& error) const {
  using nlohmann::json;
  json report = {{"format_version", kReportFormatVersion},
                 {"command", command},
                 {"dry_run", dryRun_},
                 {"mode", withoutSystemd ? "direct" : "systemd"}};
  json init = json::array();
  for (const auto& [line, ok] : initCommands_) {
    init.push_back({{"command", line}, {"status", dryRun_ ? "not run" : ok ? "ok" : "failed"}});
  }
  report["init_commands"] = init;
  json pod = nullptr;
  json containers = json::array();
  json pulled = json::array();
  json secrets = secretsFromFile_;
  bool rolledBack = false;
  for (const Entry& e : entries_) {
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
    if (!e.rollback.empty()) {
      item["rollback"] = e.rollback;
      rolledBack = true;
    }
    if (e.kind == "pod") {
      item["kept"] = e.kept;
      pod = item;
      continue;
    }
    item["images_pulled"] = e.pulled;
    item["secrets_created"] = e.secrets;
    for (const auto& image : e.pulled) pulled.push_back(image);
    for (const auto& secret : e.secrets) secrets.push_back(secret);
    containers.push_back(item);
  }
  report["pod"] = pod;
  report["containers"] = containers;
  report["images_pulled"] = pulled;
  report["secrets_created"] = secrets;
  report["secrets_replaced"] = secretsReplaced_;
  report["changed"] = changed;
  report["rolled_back"] = rolledBack;
  report["started_together"] = startedTogether_;
  report["result"] = error.empty() ? "ok" : "failed";
  if (!error.empty()) report["error"] = {{"message", error}, {"step", step_}};
  // Invalid UTF-8 in a value is replaced rather than ending the run.
  return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace marvik::deploy
