// How a create run puts its pod and containers in place: as Quadlet units
// that the user manager starts, or directly with podman. Each mode owns its
// rules here once: what is checked, what is removed before what, what is
// started and confirmed.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "base/errors.h"
#include "deploy/desired.h"
#include "deploy/journal.h"
#include "deploy/plan.h"
#include "deploy/report.h"
#include "host/host.h"
#include "log/logger.h"

namespace marvik::deploy {

// What one run acts with: its logger, the host and the report of its steps.
struct Run {
  const log::Logger& logger;
  host::Host& host;
  Report& report;
  // The journal of a run that changes the host; nullptr otherwise.
  RunJournal* journal = nullptr;
};

// Whether a unit whose text is the same as the file on disk, with its
// service active, is left as it is (--keep-unchanged).
enum class Unchanged { Replace, LeaveRunning };

class Deployer {
 public:
  virtual ~Deployer() = default;

  // What the host's own reader says of everything this run would put in
  // place, before anything is changed.
  virtual base::Status Verdict(const Desired& desired) = 0;

  // What the run will do, from the host's reads alone: replaced names the
  // secrets this run gave another value, whose containers are created again
  // even where their units are unchanged; keepPod: --update keeps an
  // existing pod.
  // last: the deployment's last good revision, or nullptr.
  virtual base::Expected<Plan> Decide(const Desired& desired, const std::set<std::string>& replaced,
                                      bool keepPod, const Revision* last) = 0;

  // The plan carried out: the pod when its action is Create, each planned
  // container, then the starts and checks.
  virtual base::Status CreatePod(const Plan& plan, const WantedPod& pod) = 0;
  virtual base::Status Deploy(const Plan& plan, const PlannedContainer& planned) = 0;
  virtual base::Status Start(const Plan& plan) = 0;

  // With Previous::KeepAside only. After a failure: takes down what this run
  // put in place and brings back what was there before, one line per pod or
  // container; the error is failure's, with what could not be brought back.
  virtual base::Status Undo(const std::string& pod, const base::Error& failure) = 0;
  // After success: what was kept aside goes.
  virtual base::Status Discard() = 0;
};

// The lines of a unit whose file holds its text and whose service runs.
void TellLeftRunning(const Run& run, const quadlet::PlannedUnit& unit);

// What becomes of the units and containers that a run replaces: removed as
// it goes, or kept aside until the run has succeeded (--rollback).
enum class Previous { Remove, KeepAside };

// In a run that defers signals: the error that ends the walk at its next
// step once one came, so that it can still be undone.
base::Status Interrupted();

// How the services of a run without a pod are started: one after another,
// each with its own wait, or all at once with one settle window.
enum class Starts { OneByOne, Together };

// waitTimeout: as CreateOptions::waitTimeout.
std::unique_ptr<Deployer> UnitDeployer(const Run& run, Unchanged unchanged, Starts starts,
                                       Previous previous, unsigned waitTimeout = 0);
std::unique_ptr<Deployer> DirectDeployer(const Run& run, Previous previous,
                                         unsigned waitTimeout = 0);

}  // namespace marvik::deploy
