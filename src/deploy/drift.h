// status: how the host stands against a document, read without changing
// anything: the units that create would write, their services, the
// containers and the images they run. A handful of children read it all,
// however many containers the document has.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "deploy/desired.h"
#include "host/host.h"
#include "log/logger.h"
#include "podman/inspect.h"
#include "quadlet/show.h"

namespace marvik::deploy::drift {

// A value of a container that is not what the document asks for; a missing
// side has no value.
struct Difference {
  std::string field;  // image, environment, ports, volumes
  std::string key;    // the variable's name, the publish or volume text
  std::optional<std::string> expected;
  std::optional<std::string> actual;
};

// One pod or container of the document.
struct Row {
  bool pod = false;
  std::string name;
  // Units mode: the unit against the text create would write, and its service.
  std::string unitPath;
  std::string unitState;  // same, differs, missing
  std::string unitDiff;   // from the file to the document's text
  std::string service;
  quadlet::Properties properties;
  // A container as podman has it; none when it is missing.
  std::optional<podman::Container> container;
  // A pod's State; none when it is missing.
  std::optional<std::string> podState;
  // The image's name: the one the container was made from, else the
  // document's; the ID that name points to locally now ("" when it is not
  // found); and the state: current, newer image available locally, not found
  // locally, or "" without a container.
  std::string image;
  std::string localImageId;
  std::string imageState;
  // Direct mode: what the container runs that the document does not ask for.
  std::vector<Difference> differences;
  // "mounted file changed since revision N: PATH", or "".
  std::string mountsChanged;
  // What differs from the document: unit, reload, service, container, pod,
  // health, image, config, mounts; empty when the row is in sync.
  std::vector<std::string> drift;
};

// A container row's health as podman's check has it: healthy, unhealthy,
// starting, or none without a check; "" for a pod or a missing container.
std::string Health(const Row& row);

struct Report {
  std::string config;
  Mode mode = Mode::Units;
  std::vector<Row> rows;
  // Unit files beside the document's that it does not name: shown, not drift.
  std::vector<std::string> notInDocument;
  // Of those, each that the deployment's last good revision ran and the
  // document dropped: "left from revision N of NAME", by unit path.
  std::map<std::string, std::string> leftOver;
  // The deployment as its store has it: its last good revision of the
  // mode and its newest (0: none), and a run of it that ended before it
  // finished ("" when none did).
  std::string deployment;
  unsigned revision = 0;
  unsigned newest = 0;
  std::string unfinished;

  bool InSync() const;
};

// Reads the document as create does, refusing what create refuses with the
// same error, then the host. Changes nothing: no init command, no pull.
// name: the deployment whose revisions tell what was left over ("": the
// document's file name without its extension).
base::Expected<Report> Read(host::Host& host, const log::Logger& logger, const std::string& config,
                            Mode mode, const std::string& name = "");

}  // namespace marvik::deploy::drift
