/*
 * Turns the desired pod and containers into a Plan before anything is changed, by reading the
 * state of the pod, the unit files and the services. DecideUnits settles the pod first, since
 * DecideUnit may not leave a member running when its pod is created again, and then picks how
 * services are started from what is to be written. DecideDirect reads less and refuses one
 * combination of options. Plan::Steps renders the finished plan as text from the same fields. A
 * plan points into the Desired it was made from, so that object must outlive it.
 */
#include "deploy/plan.h"

#include <algorithm>

#include "quadlet/services.h"

namespace marvik::deploy {
namespace {

// The first secret of the container that this run replaced; "" for none.
std::string ReplacedSecret(const config::ContainerDefinition& c,
                           const std::set<std::string>& replaced) {
  for (const auto& secret : c.secrets) {
    if (replaced.count(secret) > 0) return secret;
  }
  return "";
}

// Why the container's bind-mounted paths are not what the revision ran it
// with, or "".
std::string MountsChanged(const Revision& last, const config::ContainerDefinition& c) {
  const std::string path = ChangedMount(last, c);
  if (path.empty()) return "";
  return "has a mounted path that changed since revision " + std::to_string(last.number) + ": " +
         path;
}

// The file at the unit's path holds its text and the service runs.
bool Running(host::Host& host, const quadlet::PlannedUnit& unit, const quadlet::UnitOnDisk& disk) {
  return disk.unchanged && quadlet::ServiceIsActive(host, unit.service);
}

// A read error ends up in unread with the action left at Write, so the caller still gets an entry
// for the container. Otherwise the action starts as Replace or Write and is lowered to
// LeaveRunning when no reason to touch the container is found.
PlannedContainer DecideUnit(host::Host& host, const WantedContainer& wanted,
                            const UnitChoices& choices, PodAction pod,
                            const std::set<std::string>& replaced) {
  PlannedContainer planned;
  planned.wanted = &wanted;
  const base::Expected<base::PathState> state = host.LookUp(wanted.unit.path);
  if (!state) {
    planned.unread = "Error checking file " + wanted.unit.path + ": " + state.error();
    return planned;
  }
  base::Expected<quadlet::UnitOnDisk> before = quadlet::CompareUnit(host, wanted.unit);
  if (!before) {
    planned.unread = before.error();
    return planned;
  }
  planned.before = std::move(*before);
  const bool exists = *state != base::PathState::Missing;
  planned.action = exists ? ContainerAction::Replace : ContainerAction::Write;
  // A container keeps the copy of a secret it was created with: one whose
  // secret has another value now is created again, its unit the same. A pod
  // whose unit is replaced takes its members along: they run in the pod that
  // its service creates again.
  if (!exists || !choices.leaveUnchanged || pod == PodAction::Create) return planned;
  // A replaced secret is looked for first, so a container with both reasons names the secret, and
  // its mounts are not hashed.
  if (const std::string secret = ReplacedSecret(wanted.definition, replaced); !secret.empty()) {
    planned.restartWhy = "uses secret " + secret + ", which this run replaced";
  } else if (choices.last != nullptr) {
    planned.restartWhy = MountsChanged(*choices.last, wanted.definition);
  }
  // Running comes last and asks for the service's state when the unit's text matches. An unchanged
  // unit whose service is stopped therefore stays at Replace.
  if (planned.restartWhy.empty() && Running(host, wanted.unit, planned.before)) {
    planned.action = ContainerAction::LeaveRunning;
  }
  return planned;
}

// exists tells whether podman knows the pod, not whether a unit file is there: a unit on disk
// without its pod still means Create. The comparison runs before the options are looked at, so
// before is filled in for a kept pod too.
PodAction DecideUnitPod(host::Host& host, const WantedPod& pod, bool exists,
                        const UnitChoices& choices, quadlet::UnitOnDisk& before,
                        std::string& unread) {
  if (pod.definition.name.empty()) return PodAction::None;
  base::Expected<quadlet::UnitOnDisk> read = quadlet::CompareUnit(host, pod.unit);
  if (!read) {
    unread = read.error();
    // An unreadable unit cannot show that the pod is unchanged, so LeaveRunning is not a choice
    // here.
    return exists && choices.keepPod ? PodAction::Kept : PodAction::Create;
  }
  before = std::move(*read);
  if (!exists) return PodAction::Create;
  if (choices.keepPod) return PodAction::Kept;
  if (choices.leaveUnchanged && Running(host, pod.unit, before)) return PodAction::LeaveRunning;
  return PodAction::Create;
}

// A pod kept by --update whose service runs is, with --keep-unchanged, left
// as one whose unit is unchanged.
bool PodLeftAlone(host::Host& host, const Plan& plan, const UnitChoices& choices) {
  switch (plan.podAction) {
    case PodAction::LeaveRunning:
      return true;
    case PodAction::Kept:
      return choices.leaveUnchanged &&
             quadlet::ServiceIsActive(host, quadlet::ServiceName(plan.pod, quadlet::UnitKind::Pod));
    default:
      return false;
  }
}

std::string UnitStep(const PlannedContainer& planned) {
  const quadlet::PlannedUnit& unit = planned.wanted->unit;
  return "write " + unit.path +
         (planned.before.unchanged ? " (unchanged)"
          : planned.before.exists  ? " (changed)"
                                   : " (new)");
}

// The lines follow the order of the work: take down, check ports, write or run. In units mode
// without a pod, a replaced container with ports gives three lines, the second ending in "after
// the step before". In direct mode the port line is given for containers in a pod instead.
void ContainerSteps(const Plan& plan, const PlannedContainer& planned, base::StringList& steps) {
  const WantedContainer& wanted = *planned.wanted;
  const std::string& name = wanted.definition.name;
  const bool units = plan.mode == Mode::Units;
  if (planned.action == ContainerAction::LeaveRunning) {
    steps.push_back("leave " + wanted.unit.service + " running");
    return;
  }
  if (planned.action == ContainerAction::Replace) {
    steps.push_back(units ? "stop and disable " + wanted.unit.service + ", remove its unit"
                          : "take down any container " + name);
  }
  // The old service or container holds its own ports until it is gone.
  const bool portsHere = units ? plan.pod.empty() : !plan.pod.empty();
  if (portsHere && !wanted.definition.ports.empty()) {
    steps.push_back("check that the ports of " + name + " are free" +
                    (planned.action == ContainerAction::Replace ? ", after the step before" : ""));
  }
  steps.push_back(units ? UnitStep(planned) : "run container " + name);
}

// For web and db, OneByOne gives start web, check web, start db, check db; Together gives one
// start of both and then the two checks. ThroughPod starts the pod's service and checks the
// written members. The reload comes first because systemd learns of Quadlet services when it
// reloads and runs its generators.
void StartSteps(const Plan& plan, base::StringList& steps) {
  if (plan.start == StartAction::None) return;
  steps.push_back("reload the user manager");
  const base::StringList written = plan.Written();
  if (plan.start == StartAction::ThroughPod) {
    steps.push_back("start " + quadlet::ServiceName(plan.pod, quadlet::UnitKind::Pod) +
                    ", which starts its members");
  } else if (plan.start == StartAction::Together && !written.empty()) {
    std::string services;
    for (const auto& name : written) {
      services += (services.empty() ? "" : " ") + quadlet::ServiceName(name);
    }
    steps.push_back("start " + services + " together, one settle window");
  }
  for (const auto& name : written) {
    if (plan.start == StartAction::OneByOne) {
      steps.push_back("start " + quadlet::ServiceName(name));
    }
    steps.push_back("check that " + quadlet::ServiceName(name) + " is active");
  }
}

}  // namespace

// Both the choice of StartAction and the start steps rest on this list, so a container left
// running is not started by name or checked again.
base::StringList Plan::Written() const {
  base::StringList names;
  for (const auto& planned : containers) {
    if (planned.action != ContainerAction::LeaveRunning) {
      names.push_back(planned.wanted->definition.name);
    }
  }
  return names;
}

base::StringList Plan::Steps() const {
  base::StringList steps;
  const bool units = mode == Mode::Units;
  switch (podAction) {
    case PodAction::None:
      break;
    case PodAction::Kept:
      steps.push_back("keep pod " + pod + " (--update)");
      break;
    case PodAction::LeaveRunning:
      steps.push_back("leave pod " + pod + " running");
      break;
    case PodAction::Create:
      steps.push_back(units       ? "write the unit of pod " + pod
                      : podExists ? "create pod " + pod + " again"
                                  : "create pod " + pod);
      break;
  }
  for (const auto& planned : containers) ContainerSteps(*this, planned, steps);
  StartSteps(*this, steps);
  return steps;
}

base::Expected<Plan> DecideUnits(host::Host& host, const Desired& desired,
                                 const UnitChoices& choices,
                                 const std::set<std::string>& replaced) {
  Plan plan;
  plan.mode = Mode::Units;
  plan.pod = desired.PodName();
  plan.podExists = !plan.pod.empty() && host.PodExists(plan.pod);
  // This must come before the loop: DecideUnit reads podAction, and Create there keeps it from
  // leaving a member running.
  plan.podAction =
      DecideUnitPod(host, desired.pod, plan.podExists, choices, plan.podBefore, plan.podUnread);
  for (const auto& wanted : desired.containers) {
    if (!wanted.handled) continue;
    plan.containers.push_back(DecideUnit(host, wanted, choices, plan.podAction, replaced));
  }
  const bool podLeft = PodLeftAlone(host, plan, choices);
  const bool anyWritten = !plan.Written().empty();
  // The cases are tried in order. With a pod left alone and web rewritten beside an unchanged,
  // running db, Written holds web and the last branch starts web by itself. A pod kept without
  // leaveUnchanged does not count as left, so ThroughPod is taken. Without a pod and with nothing
  // written, the last branch runs over an empty list, which leaves the reload as the single start
  // step.
  if (podLeft && !anyWritten) {
    plan.start = StartAction::None;
  } else if (plan.pod.empty() && choices.together && anyWritten) {
    plan.start = StartAction::Together;
  } else if (!plan.pod.empty() && !podLeft) {
    plan.start = StartAction::ThroughPod;
  } else {
    plan.start = StartAction::OneByOne;
  }
  return plan;
}

base::Expected<Plan> DecideDirect(host::Host& host, const Desired& desired, bool keepPod,
                                  bool keepAside) {
  Plan plan;
  plan.mode = Mode::Direct;
  plan.pod = desired.PodName();
  if (!plan.pod.empty()) {
    plan.podExists = host.PodExists(plan.pod);
    plan.podAction = keepPod && plan.podExists ? PodAction::Kept : PodAction::Create;
  }
  // A kept pod passes, and so does one that does not exist yet, since there is nothing to put
  // aside.
  if (keepAside && plan.podExists && plan.podAction == PodAction::Create) {
    return base::Error{"--rollback cannot keep pod " + plan.pod +
                       " without systemd: creating it again replaces the pod and its "
                       "containers; use --update to replace its containers only, or run "
                       "without --rollback"};
  }
  // Whether a container of the name exists is asked when it is reached: a
  // pod created again has taken its members along by then.
  for (const auto& wanted : desired.containers) {
    if (!wanted.handled) continue;
    PlannedContainer planned;
    planned.wanted = &wanted;
    // Replace is set without a look at the host, so it also stands for a container that turns out
    // not to exist.
    planned.action = ContainerAction::Replace;
    plan.containers.push_back(std::move(planned));
  }
  return plan;
}

}  // namespace marvik::deploy
