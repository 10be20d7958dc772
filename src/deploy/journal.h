// A run's intent, kept beside its deployment's revisions while it changes
// the host: what --rollback needs to undo the run even when the run itself
// could not (kill -9, a power cut). The file's absence is the mark that the
// run ended; one found by the next run tells that it did not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "log/logger.h"
#include "quadlet/unit_files.h"

namespace marvik::deploy {

// A unit file as it was before the run changed it.
struct KeptUnit {
  std::string kind;  // "pod" or "container"
  quadlet::PlannedUnit unit;
  bool existed = false;
  std::string text;
  unsigned mode = 0;
};

// A container of a direct run as it was before the run touched its name.
struct KeptContainer {
  std::string name;
  bool existed = false;  // then renamed aside, stopped
  bool running = false;
};

class RunJournal {
 public:
  RunJournal() = default;
  RunJournal(std::string folder, std::string name);

  // The run's own file: folder/runs/NAME.json.
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }

  std::string time;  // UTC, when the run began
  long pid = 0;
  std::string mode;  // "systemd" or "direct"
  std::string documentSha256;
  std::string pod;
  bool podCreated = false;  // direct: this run created the pod
  // Direct: the run succeeded and only the containers kept aside were left to go.
  bool discarding = false;
  std::vector<KeptUnit> units;            // systemd: every unit the run writes
  std::vector<KeptContainer> containers;  // direct: every name the run takes, as it goes

  // Written whole (atomically, synced) before the run's first change and
  // whenever it takes another name.
  base::Status Save() const;
  // The mark that the run ended.
  void Remove() const;

  // "the run of app that began at TIME (pid N) ended before it finished"
  std::string Unfinished() const;

  // The journal a run of name left, if any. A file that cannot be read is
  // told and moved aside (left where it is with readOnly).
  static std::optional<RunJournal> Find(const std::string& folder, const std::string& name,
                                        const log::Logger& logger, bool readOnly);

 private:
  std::string folder_, path_, name_;
};

}  // namespace marvik::deploy
