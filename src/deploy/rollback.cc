// The undo of a failed --rollback run, and the letting go after success.
#include "deploy/rollback.h"

#include <map>

#include "base/process.h"
#include "podman/containers.h"
#include "podman/inspect.h"
#include "podman/pods.h"
#include "quadlet/services.h"

namespace marvik::deploy {
namespace {

// Tries the removal first and looks at the path only when that failed, so a file that was already
// gone counts as success. One that is still there gives back the removal's own error.
base::Status RemoveIfThere(host::Host& host, const std::string& path) {
  base::Status removed = host.RemoveFile(path);
  if (removed) return {};
  // Still there, or the look that would tell failed: that look's error.
  const base::Expected<base::PathState> state = host.LookUp(path, false);
  if (!state) return state.failure();
  if (*state == base::PathState::Missing) return {};
  return removed;
}

// Whether podman inspect says the container runs.
bool Running(host::Host& host, const std::string& name) {
  // A failed inspect, output that does not parse and a name the output lacks all read as not
  // running; the caller gets no error to tell them apart.
  const base::RunResult inspect = host.InspectContainers({name});
  if (!inspect.ok()) return false;
  const base::Expected<std::map<std::string, podman::Container>> found =
      podman::ParseContainers(inspect);
  if (!found) return false;
  const auto it = found->find(name);
  return it != found->end() && it->second.running;
}

}  // namespace

// Has to run before the unit's file is changed: the mode is read from the disk here, while the
// text comes from before. When the mode cannot be read, nothing is recorded, so Undo will not
// touch that unit.
base::Status UnitsKeptAside::Keep(const std::string& kind, const quadlet::PlannedUnit& unit,
                                  const quadlet::UnitOnDisk& before) {
  // The mode 0 stays only for a unit that did not exist, which Undo removes instead of restoring.
  KeptUnit kept{kind, unit, before.exists, before.text, 0};
  if (before.exists) {
    const base::Expected<unsigned> mode = run_.host.FileMode(unit.path);
    if (!mode) return base::Error{"Cannot read the mode of " + unit.path + " to keep it"};
    kept.mode = *mode;
  }
  kept_.push_back(std::move(kept));
  return {};
}

base::Status UnitsKeptAside::Undo(const std::string& pod, const base::Error& failure) const {
  if (kept_.empty()) return failure;  // it failed before it changed a unit
  run_.logger.Info("Rolling back: " + failure.text);
  RollbackTrouble trouble(run_.logger);
  // Stops in the reverse of the order kept: with a pod kept first and its container second, the
  // container stops first. All stops come before any file changes, so systemd still stops each
  // service by the definition it has loaded.
  for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
    // Not loaded is fine: a unit that never became a service.
    (void)run_.host.Systemctl("stop", kept->unit.service);
  }
  // A file that cannot be put back is noted and the loop goes on, so one bad path does not keep
  // the other units from being restored.
  for (const KeptUnit& kept : kept_) {
    // A new unit may be gone already: it was never written.
    const base::Status done = kept.existed
                                  ? run_.host.RestoreFile(kept.unit.path, kept.text, kept.mode)
                                  : RemoveIfThere(run_.host, kept.unit.path);
    if (!done) trouble.Note("Failed to put back " + kept.unit.path + ": " + done.error());
  }
  // Must stand between the files and the starts: Quadlet generates the services when systemd
  // reloads, and without it the starts below would still use the failed run's definitions.
  quadlet::ReloadSystemdDaemon(run_.host, run_.logger);
  if (base::Status started = StartPrevious(pod); !started) trouble.Note(started.failure());
  // The outcome of a restored unit is judged by whether its service is active now, after the wait
  // in StartPrevious, and not by the start command alone.
  for (const KeptUnit& kept : kept_) {
    const std::string what = kept.kind + " " + kept.unit.name;
    if (!kept.existed) {
      run_.logger.Info("Rolled back " + what + ": removed, as it did not exist before");
      run_.report.RolledBack(kept.kind, kept.unit.name, "removed");
    } else if (quadlet::ServiceIsActive(run_.host, kept.unit.service)) {
      run_.logger.Info("Rolled back " + what + ": its previous unit is back and " +
                       kept.unit.service + " is active");
      run_.report.RolledBack(kept.kind, kept.unit.name, "restored");
    } else {
      trouble.Note("Rolled back " + what + ": its previous unit is back, but " + kept.unit.service +
                   " is not active");
      run_.report.RolledBack(kept.kind, kept.unit.name, "restore-failed");
    }
  }
  return trouble.Outcome(failure);
}

// Goes over the kept units twice, pods and then containers, so a container kept before its pod
// still starts after it. The first start that fails ends it: later units are not tried and the
// wait is skipped.
base::Status UnitsKeptAside::StartPrevious(const std::string& pod) const {
  bool any = false;
  for (const char* kind : {"pod", "container"}) {
    for (const KeptUnit& kept : kept_) {
      if (!kept.existed || kept.kind != kind) continue;
      base::RunResult start = run_.host.Systemctl("start", kept.unit.service);
      if (!start.ok()) {
        return quadlet::SystemctlError("Failed to start " + kept.unit.service + ": " + start.error,
                                       start);
      }
      run_.report.Started(kept.unit.service);
      any = true;
    }
  }
  // Gives the services time to settle or fail before Undo asks whether they are active. When every
  // kept unit was new, nothing was started and there is no wait.
  if (any) {
    run_.host.Sleep(pod.empty() ? quadlet::kContainerStartWaitSeconds
                                : quadlet::kPodStartWaitSeconds);
  }
  return {};
}

// "web" becomes "web.marvik-previous". The aside name is derived anew wherever it is needed and
// never stored, so a changed suffix would no longer find containers that an earlier, interrupted
// run had set aside.
std::string AsideName(const std::string& name) { return name + ".marvik-previous"; }

base::Status ContainersKeptAside::SetAside(const std::string& name) {
  const std::string aside = AsideName(name);
  // Whether it runs has to be asked before the stop below; afterwards the answer would be no, and
  // Undo would leave the restored container stopped.
  KeptContainer kept{name, true, Running(run_.host, name)};
  Journal(kept);
  base::RunResult stop = run_.host.Podman({"stop", name});
  if (!stop.ok()) {
    return base::Error{"Failed to stop existing container " + name + ": " + stop.output};
  }
  base::RunResult rename = run_.host.Podman({"rename", name, aside});
  if (!rename.ok()) {
    return base::Error{"Failed to rename existing container " + name + " to " + aside + ": " +
                       rename.output};
  }
  run_.logger.Info("Kept existing container " + name + " aside as " + aside);
  run_.report.KeptAside(name, aside);
  // Added only once the rename has worked. Undo removes whatever holds the name and then renames
  // the aside container back, so an entry for a container still under its own name would get the
  // only copy removed.
  kept_.push_back(kept);
  return {};
}

// The container need not exist yet or ever: Undo looks for it before removing it, so a create that
// failed does no harm here.
void ContainersKeptAside::New(const std::string& name) {
  kept_.push_back({name, false, false});
  Journal(kept_.back());
}

// Each name taken goes into the run's journal before podman acts on it.
void ContainersKeptAside::Journal(const KeptContainer& kept) const {
  // The journal is optional, and one that cannot be saved only brings a warning: the run goes on,
  // as its own Undo works from kept_ and not from the journal.
  if (run_.journal == nullptr) return;
  run_.journal->containers.push_back(kept);
  if (base::Status saved = run_.journal->Save(); !saved) {
    run_.logger.Info("Warning: cannot record the run's intent: " + saved.error());
  }
}

base::Status ContainersKeptAside::Undo(const std::string& pod, bool podCreated,
                                       const base::Error& failure) const {
  // A created pod alone is enough to go on, for a run that failed between making the pod and its
  // first container.
  if (kept_.empty() && !podCreated) return failure;  // it failed before it changed anything
  run_.logger.Info("Rolling back: " + failure.text);
  RollbackTrouble trouble(run_.logger);
  for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
    const std::string what = "container " + kept->name;
    if (run_.host.ContainerExists(kept->name)) {
      // The name must be free before the rename, as podman refuses one in use. If this removal
      // fails, the previous container stays under its aside name.
      if (base::Status removed = podman::RemoveContainer(run_.host, kept->name); !removed) {
        trouble.Note("Rollback of " + what + " failed: " + removed.error());
        run_.report.RolledBack("container", kept->name, "restore-failed");
        continue;
      }
    }
    if (!kept->existed) {
      run_.logger.Info("Rolled back " + what + ": removed, as it did not exist before");
      run_.report.RolledBack("container", kept->name, "removed");
      continue;
    }
    base::RunResult back = run_.host.Podman({"rename", AsideName(kept->name), kept->name});
    // back then holds the result of the start, so the one check below covers both steps. A
    // container that was not running before is renamed but left stopped.
    if (back.ok() && kept->running) back = run_.host.Podman({"start", kept->name});
    if (!back.ok()) {
      trouble.Note("Rollback of " + what + " failed: " + back.output);
      run_.report.RolledBack("container", kept->name, "restore-failed");
      continue;
    }
    run_.logger.Info("Rolled back " + what + ": the previous container is back" +
                     (kept->running ? " and running" : ""));
    run_.report.RolledBack("container", kept->name, "restored");
  }
  // The pod goes after the containers, and only if this run made it; one that was there before is
  // left alone.
  if (podCreated) {
    if (base::Status removed = podman::RemovePod(run_.host, pod); !removed) {
      trouble.Note("Rollback of pod " + pod + " failed: " + removed.error());
      run_.report.RolledBack("pod", pod, "restore-failed");
    } else {
      run_.logger.Info("Rolled back pod " + pod + ": removed, as it did not exist before");
      run_.report.RolledBack("pod", pod, "removed");
    }
  }
  return trouble.Outcome(failure);
}

// Ends the chance to undo, since the previous containers are gone afterwards. The first removal
// that fails stops it, leaving that container and those after it aside.
base::Status ContainersKeptAside::Discard() const {
  for (const KeptContainer& kept : kept_) {
    if (!kept.existed) continue;
    if (base::Status removed = podman::RemoveContainer(run_.host, AsideName(kept.name)); !removed) {
      return base::Error{"The run succeeded, but the previous container " + AsideName(kept.name) +
                         " was not removed: " + removed.error()};
    }
    run_.logger.Debug("Removed the previous container " + AsideName(kept.name));
  }
  return {};
}

namespace {

// Units: each unit whose file is no longer what it was, or whose service
// no longer runs, is put back as a failed run's would be.
base::Status FinishUnitsUndo(const Run& run, const RunJournal& journal,
                             const base::Error& failure) {
  std::vector<KeptUnit> touched;
  for (const KeptUnit& kept : journal.units) {
    const base::Expected<std::optional<std::string>> now = run.host.ReadFile(kept.unit.path);
    // A file that cannot be read counts as changed. Otherwise an old unit must have its recorded
    // text and a new one must have no file, so a new unit that was never written is passed over.
    const bool same =
        now && (kept.existed ? now->has_value() && **now == kept.text : !now->has_value());
    if (same && (!kept.existed || quadlet::ServiceIsActive(run.host, kept.unit.service))) continue;
    // A start that Notify=healthy still holds keeps its service stopping
    // for the manager's whole stop timeout: as after a failed health wait,
    // the container goes first.
    if (kept.kind == "container" && now && now->has_value() &&
        (*now)->find("\nNotify=healthy\n") != std::string::npos) {
      (void)run.host.Podman({"stop", "-t", "5", kept.unit.name});
    }
    touched.push_back(kept);
  }
  if (touched.empty()) {
    run.logger.Info("Nothing that " + journal.Unfinished() + " changed needs undoing");
    return failure;
  }
  return UnitsKeptAside(run, std::move(touched)).Undo(journal.pod, failure);
}

// Direct: each container still kept aside comes back in place of what took
// its name; one stopped before it could be renamed runs again.
base::Status FinishDirectUndo(const Run& run, const RunJournal& journal,
                              const base::Error& failure) {
  std::vector<KeptContainer> touched;
  for (const KeptContainer& kept : journal.containers) {
    if (!kept.existed) {
      if (run.host.ContainerExists(kept.name)) touched.push_back(kept);
    } else if (run.host.ContainerExists(AsideName(kept.name))) {
      if (journal.discarding) {
        (void)podman::RemoveContainer(run.host, AsideName(kept.name));
      } else {
        touched.push_back(kept);
      }
    } else if (kept.running && run.host.ContainerExists(kept.name) &&
               !Running(run.host, kept.name)) {
      // Started here and not added to touched: Undo would remove the container of that name and
      // then find no aside one to rename back.
      if (run.host.Podman({"start", kept.name}).ok()) {
        run.logger.Info("Rolled back container " + kept.name + ": it runs again");
      }
    }
  }
  // touched may hold the new containers of the run by now; returning here is what keeps them,
  // since that run succeeded.
  if (journal.discarding) {
    run.logger.Info("The run it began had succeeded; what it kept aside is removed");
    return failure;
  }
  // The pod may have been removed since the journal was written, so podman is asked as well.
  const bool podCreated = journal.podCreated && run.host.PodExists(journal.pod);
  if (touched.empty() && !podCreated) {
    run.logger.Info("Nothing that " + journal.Unfinished() + " changed needs undoing");
    return failure;
  }
  return ContainersKeptAside(run, std::move(touched)).Undo(journal.pod, podCreated, failure);
}

}  // namespace

base::Status FinishUndo(const Run& run, const RunJournal& journal) {
  const base::Error failure{journal.Unfinished()};
  const base::Status undone = journal.mode == "direct" ? FinishDirectUndo(run, journal, failure)
                                                       : FinishUnitsUndo(run, journal, failure);
  // Both paths hand back the failure they were given when nothing went wrong, so an unchanged text
  // means the undo is complete. Rewording the failure on the way would turn success into an error.
  if (undone.error() == failure.text) return {};
  return base::Error{"Cannot finish the undo of " + undone.error()};
}

}  // namespace marvik::deploy
