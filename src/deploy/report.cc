/*
 * Collects what a run did as entries for the pods and containers reached, plus a few lists for the
 * run as a whole, and passes steps on to an optional listener as they are told. Pod and Container
 * open an entry and make it current, and the steps that follow write to it. Starts and checks come
 * with a service name instead and find their entry through services_. The report does not ask the
 * host for any state: it records what it is told.
 */
#include "deploy/report.h"

#include "base/diff.h"
#include "base/process.h"
#include "quadlet/paths.h"

namespace marvik::deploy {

void Report::Pod(const std::string& name) {
  entries_.emplace_back();
  entries_.back().kind = "pod";
  entries_.back().name = name;
  // An index is kept, not a pointer, because entries_ may move its elements when it grows.
  current_ = entries_.size() - 1;
  services_[quadlet::ServiceName(name, quadlet::UnitKind::Pod)] = current_;
}

void Report::Container(const std::string& name) {
  entries_.emplace_back();
  entries_.back().kind = "container";
  entries_.back().name = name;
  current_ = entries_.size() - 1;
  services_[quadlet::ServiceName(name)] = current_;
}

// A step told before any pod or container opens a nameless container entry, so it is kept rather
// than lost. The reference holds until the next entry is added.
Report::Entry& Report::Current() {
  if (entries_.empty()) Container("");
  return entries_[current_];
}

// A name that was not reached before leaves the current entry as it was.
void Report::Resume(const std::string& name) {
  if (auto it = services_.find(quadlet::ServiceName(name)); it != services_.end()) {
    current_ = it->second;
  }
}

Report::Entry& Report::ByService(const std::string& service) {
  auto it = services_.find(service);
  if (it != services_.end()) return entries_[it->second];
  return Current();
}

// Kept apart from the entries, since init commands belong to no pod or container. The listener
// hears the command without its outcome.
void Report::InitCommand(const std::string& command, bool ok) {
  initCommands_.emplace_back(command, ok);
  if (listener_ != nullptr) listener_->InitCommand(command);
}

void Report::Pulled(const std::string& image) {
  Current().pulled.push_back(image);
  if (listener_ != nullptr) listener_->Pulled(image);
}

void Report::SecretCreated(const std::string& name) {
  Current().secrets.push_back(name);
  if (listener_ != nullptr) listener_->SecretCreated(name);
}

void Report::SecretFromFile(const std::string& name, bool replaced) {
  (replaced ? secretsReplaced_ : secretsFromFile_).push_back(name);
  if (listener_ != nullptr) listener_->SecretFromFile(name, replaced);
}

void Report::PodKept(const std::string& pod) {
  Current().kept = true;
  if (listener_ != nullptr) listener_->PodKept(pod);
}

void Report::FolderRemoved(const std::string& path) {
  if (listener_ != nullptr) listener_->FolderRemoved(path);
}

// The unit's path and how the file changes: unchanged, or the unified diff
// against what was there (against /dev/null for a new file).
void Report::UnitWritten(const quadlet::PlannedUnit& unit, const quadlet::UnitOnDisk& before) {
  Entry& entry = Current();
  entry.unitPath = unit.path;
  entry.service = unit.service;
  if (before.unchanged) {
    entry.unitAction = "unchanged";
  } else {
    entry.unitAction = before.exists ? "replaced" : "created";
    entry.unitDiff = base::UnifiedDiff({before.exists ? unit.path : "/dev/null", before.text},
                                       {unit.path, unit.text});
  }
  if (listener_ != nullptr) listener_->UnitWritten(unit, before, entry.unitDiff);
}

void Report::UnitRemoved(const std::string& path) {
  Entry& entry = Current();
  entry.unitPath = path;
  entry.unitAction = "removed";
}

void Report::LeftRunning(const quadlet::PlannedUnit& unit) {
  Entry& entry = Current();
  entry.unitPath = unit.path;
  entry.unitAction = "unchanged";
  entry.service = unit.service;
  entry.serviceActions.emplace_back("left running");
  // The plan leaves a service running when it found it active, so the state is recorded without a
  // second check.
  entry.serviceState = "active";
  if (listener_ != nullptr) listener_->LeftRunning(unit);
}

void Report::TakenDown(const std::string& service) {
  Entry& entry = Current();
  entry.service = service;
  entry.serviceActions.emplace_back("stopped");
  if (listener_ != nullptr) listener_->TakenDown(service);
}

void Report::ContainerRemoved(const std::string& name) {
  Current().removed = true;
  if (listener_ != nullptr) listener_->ContainerRemoved(name);
}

void Report::PodRemoved(const std::string& /*name*/) { Current().removed = true; }

void Report::CommandRun(const std::vector<std::string>& args) {
  Entry& entry = Current();
  // The entry holds the full command, with the path of podman where it is found and the bare name
  // where not; the listener gets the arguments alone. A second call for the same entry replaces
  // the command.
  entry.command = {base::LookPath("podman").value_or("podman")};
  entry.command.insert(entry.command.end(), args.begin(), args.end());
  if (listener_ != nullptr) listener_->CommandRun(args);
}

void Report::Reloaded() {
  if (listener_ != nullptr) listener_->Reloaded();
}

void Report::Started(const std::string& service) {
  // Starts may come after the walk has moved on to other containers, so the entry is found by
  // service. An unknown service falls to the current entry.
  Entry& entry = ByService(service);
  entry.service = service;
  entry.serviceActions.emplace_back("started");
  if (listener_ != nullptr) listener_->Started(service);
}

void Report::Checked(const std::string& service) {
  Entry& entry = ByService(service);
  entry.service = service;
  entry.serviceState = "active";
  if (listener_ != nullptr) listener_->Checked(service);
}

void Report::KeptAside(const std::string& name, const std::string& aside) {
  if (listener_ != nullptr) listener_->KeptAside(name, aside);
}

void Report::RolledBack(const std::string& kind, const std::string& name, const std::string& what) {
  Entry* entry = nullptr;
  // There is no break: of several entries with this kind and name, the last one counts.
  for (Entry& e : entries_) {
    if (e.kind == kind && e.name == name) entry = &e;
  }
  // A pod or container that has no entry gets one now, which also becomes the current one. The
  // pointer is taken afterwards, because adding an element may have moved the others.
  if (entry == nullptr) {
    if (kind == "pod") {
      Pod(name);
    } else {
      Container(name);
    }
    entry = &entries_.back();
  }
  entry->rollback = what;
  if (listener_ != nullptr) listener_->RolledBack(kind, name, what);
}

void Report::Pruned(const std::string& kind, const std::string& name, unsigned revision,
                    const std::string& deployment) {
  pruned_.push_back(kind + " " + name);
  if (listener_ != nullptr) listener_->Pruned(kind, name, revision, deployment);
}

}  // namespace marvik::deploy
