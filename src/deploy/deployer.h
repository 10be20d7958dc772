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
#include "deploy/report.h"
#include "host/host.h"
#include "log/logger.h"

namespace marvik::deploy {

// What one run acts with: its logger, the host and the report of its steps.
struct Run {
  const log::Logger& logger;
  host::Host& host;
  Report& report;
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

  // Secrets that this run gave another value before any container: what
  // uses them is created again even where its unit is unchanged.
  virtual void SecretsReplaced(const std::set<std::string>& names) = 0;

  // An existing pod whose unit is unchanged and active is left running
  // (--keep-unchanged); true when it is.
  virtual base::Expected<bool> PodLeftRunning(const WantedPod& pod) = 0;
  virtual base::Status CreatePod(const WantedPod& pod) = 0;
  // A container that the run handles, with its unit or run arguments.
  virtual base::Status Deploy(const WantedContainer& container, const std::string& pod) = 0;
  // After every container: start what this run put in place and confirm it.
  virtual base::Status Start(const std::string& pod) = 0;

  // With Previous::KeepAside only. After a failure: takes down what this run
  // put in place and brings back what was there before, one line per pod or
  // container; the error is failure's, with what could not be brought back.
  virtual base::Status Undo(const std::string& pod, const base::Error& failure) = 0;
  // After success: what was kept aside goes.
  virtual base::Status Discard() = 0;
};

// What becomes of the units and containers that a run replaces: removed as
// it goes, or kept aside until the run has succeeded (--rollback).
enum class Previous { Remove, KeepAside };

// In a run that defers signals: the error that ends the walk at its next
// step once one came, so that it can still be undone.
base::Status Interrupted();

// How the services of a run without a pod are started: one after another,
// each with its own wait, or all at once with one settle window.
enum class Starts { OneByOne, Together };

std::unique_ptr<Deployer> UnitDeployer(const Run& run, Unchanged unchanged, Starts starts,
                                       Previous previous);
std::unique_ptr<Deployer> DirectDeployer(const Run& run, Previous previous);

}  // namespace marvik::deploy
