// What a create run will do to the pod and each container, decided from
// Desired and the host's reads before anything is changed, then carried out
// in order. A dry run carries out the same plan against a host that only
// records, so it tells the same steps; a --rollback run undoes the steps it
// carried out, last first.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "deploy/desired.h"
#include "deploy/revisions.h"
#include "host/host.h"
#include "quadlet/unit_files.h"

namespace marvik::deploy {

// What becomes of the pod.
enum class PodAction {
  None,          // the document has no pod
  Kept,          // it exists and --update keeps it as it is
  LeaveRunning,  // its unit is unchanged and its service active (--keep-unchanged)
  Create,        // its unit written (units) or the pod created again (direct)
};

// What becomes of one container that the run handles.
enum class ContainerAction {
  LeaveRunning,  // unit unchanged, service active (--keep-unchanged)
  Write,         // no unit (or container) yet: written (or run)
  Replace,       // the old service (or any container of the name) taken down first,
                 // then written (or run)
};

struct PlannedContainer {
  const WantedContainer* wanted = nullptr;
  ContainerAction action = ContainerAction::Write;
  // Units: the file at the unit's path when the run began.
  quadlet::UnitOnDisk before;
  // Units: why an unchanged container is replaced all the same, as it
  // follows its name ("uses secret s1, which this run replaced"); "" when
  // it is not.
  std::string restartWhy;
  // Units: why the unit's file could not be read ("" when it was). The run
  // says so where it reaches the unit, after the checks of its folders,
  // which name a folder that cannot be examined first.
  std::string unread;
};

// How the services are started once every unit is in place.
enum class StartAction {
  None,        // direct mode, or nothing was written and the pod is left running
  ThroughPod,  // the pod service, which starts its members
  Together,    // one start call for every service, one settle window
  OneByOne,    // each service started and waited for in turn
};

struct Plan {
  Mode mode = Mode::Units;
  std::string pod;  // "" without one
  PodAction podAction = PodAction::None;
  bool podExists = false;                    // podman knew the pod when the run began
  quadlet::UnitOnDisk podBefore;             // units mode
  std::string podUnread;                     // as PlannedContainer::unread
  std::vector<PlannedContainer> containers;  // those handled, in the document's order
  StartAction start = StartAction::None;

  // The containers whose units this run writes, in order.
  base::StringList Written() const;
  // One line per step, in the order they are carried out; a step that
  // waits for an earlier one says so. For reading a plan, not for the
  // run's output.
  base::StringList Steps() const;
};

// What a units run decides, from the options that shape it.
struct UnitChoices {
  bool leaveUnchanged = false;  // --keep-unchanged
  bool together = false;        // --start-together
  bool keepPod = false;         // --update: an existing pod stays as it is
  // The deployment's last good revision: a container whose bind-mounted
  // files changed since is replaced even where its unit is unchanged.
  const Revision* last = nullptr;
};

// The plan of a units run: each unit compared with its file, each service's
// state read. replaced: the secrets this run gave another value.
base::Expected<Plan> DecideUnits(host::Host& host, const Desired& desired,
                                 const UnitChoices& choices, const std::set<std::string>& replaced);

// The plan of a direct run: the pod's action, and each container run in
// place of any of its name, which is looked for when reached.
// keepAside (--rollback) refuses a pod that would be created again: a pod
// cannot be renamed aside, and its containers go with it.
base::Expected<Plan> DecideDirect(host::Host& host, const Desired& desired, bool keepPod,
                                  bool keepAside);

}  // namespace marvik::deploy
