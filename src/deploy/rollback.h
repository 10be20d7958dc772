// What a --rollback run keeps of what it replaces, and how it is put back
// after a failure or let go after success: unit files in systemd mode,
// containers renamed aside in direct mode.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "deploy/deployer.h"
#include "deploy/journal.h"
#include "log/logger.h"
#include "quadlet/unit_files.h"

namespace marvik::deploy {

// The problems of one rollback: each logged as it comes; the run's error then
// names them after its own.
class RollbackTrouble {
 public:
  explicit RollbackTrouble(const log::Logger& logger) : logger_(logger) {}
  void Note(const std::string& text) { Note(base::Error{text}); }
  void Note(const base::Error& problem) {
    logger_.Error(problem);
    text_ += text_.empty() ? problem.text : "; " + problem.text;
  }
  base::Status Outcome(const base::Error& failure) const {
    if (text_.empty()) return failure;
    return base::Error{failure.text + " (rollback incomplete: " + text_ + ")", false,
                       failure.details};
  }

 private:
  const log::Logger& logger_;
  std::string text_;
};

// The unit files of a systemd run, as they were before it first touched
// each path.
class UnitsKeptAside {
 public:
  explicit UnitsKeptAside(const Run& run) : run_(run) {}
  // What an earlier run kept, from its journal.
  UnitsKeptAside(const Run& run, std::vector<KeptUnit> kept) : run_(run), kept_(std::move(kept)) {}

  // The unit's text and mode before this run changes it.
  base::Status Keep(const std::string& kind, const quadlet::PlannedUnit& unit,
                    const quadlet::UnitOnDisk& before);

  // Stops every service whose unit this run wrote (members before their pod),
  // puts each kept file back or removes the new one, reloads once, then starts
  // and checks what was there before.
  base::Status Undo(const std::string& pod, const base::Error& failure) const;

 private:
  // The previous services back: the pod's first, then each container's,
  // then the usual wait; Undo checks each.
  base::Status StartPrevious(const std::string& pod) const;

  const Run& run_;
  std::vector<KeptUnit> kept_;  // in the order they were first changed
};

// The undo of a run that ended before it finished, from its journal: what
// it changed goes back, what it never reached is left as it is. The error
// names what could not be put back.
base::Status FinishUndo(const Run& run, const RunJournal& journal);

// The name an existing container goes by while its successor is tried.
std::string AsideName(const std::string& name);

// The containers of a direct run, as they were before it first touched each
// name.
class ContainersKeptAside {
 public:
  explicit ContainersKeptAside(const Run& run) : run_(run) {}
  ContainersKeptAside(const Run& run, std::vector<KeptContainer> kept)
      : run_(run), kept_(std::move(kept)) {}

  // An existing container is stopped and renamed aside rather than removed.
  base::Status SetAside(const std::string& name);
  // A name that had no container: a podman run that fails may still leave one.
  void New(const std::string& name);

  // This run's containers go (a podman run that failed may have left one), the
  // previous ones get their names back and run again if they ran, and a pod
  // that this run created goes last.
  base::Status Undo(const std::string& pod, bool podCreated, const base::Error& failure) const;
  // After success: the containers renamed aside go.
  base::Status Discard() const;

 private:
  void Journal(const KeptContainer& kept) const;

  const Run& run_;
  std::vector<KeptContainer> kept_;
};

}  // namespace marvik::deploy
