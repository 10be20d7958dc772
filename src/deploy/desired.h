// What a document wants in a mode: the pod and the containers, each with the
// unit that systemd mode writes or the podman call that direct mode makes.
// create (and its dry run), status and validate work it out here, once a run,
// so that a unit is rendered once and every command agrees on it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "config/definitions.h"
#include "config/document.h"
#include "host/host.h"
#include "log/logger.h"
#include "quadlet/unit_files.h"

namespace marvik::deploy {

// Quadlet units that the user manager starts, or podman directly
// (--withoutSystemd).
enum class Mode { Units, Direct };

// Which containers a run handles: none that --ignore names and, once
// --update is given, only those it names; names are apart by commas or
// blanks and compared with container names exactly. The default handles
// every container.
class Selection {
 public:
  Selection() = default;
  Selection(const std::string& ignore, const std::string& update);

  // Whether this run handles the container, and the debug line that says so
  // ("" when there is nothing to say).
  std::pair<bool, std::string> Selected(const std::string& name) const;
  // A line for each name of --ignore or --update that names is without.
  base::StringList UnknownNames(const base::StringList& names) const;

  // A rollback runs each container on the image ID its revision recorded,
  // whatever its tag names now: container name -> image.
  std::map<std::string, std::string> pinned;

 private:
  base::StringList ignore_;
  base::StringList update_;
  bool updating_ = false;  // --update was given: only its names are handled
};

// The pod, when the document has one.
struct WantedPod {
  config::PodDefinition definition;          // its name is "" without a pod
  quadlet::PlannedUnit unit;                 // units mode
  std::vector<std::string> createArguments;  // direct mode, after "podman"
};

// One container of the document.
struct WantedContainer {
  config::ContainerDefinition definition;
  // Selected, and with an image to run: only then does it have its unit or
  // its arguments.
  bool handled = false;
  quadlet::PlannedUnit unit;              // units mode
  std::vector<std::string> runArguments;  // direct mode, after "podman"
};

struct Desired {
  Mode mode = Mode::Units;
  WantedPod pod;
  std::vector<WantedContainer> containers;  // every one, in the document's order
  base::StringMap vars;                     // init.vars, as declared
  std::string text;                         // the document with init.vars filled in

  const std::string& PodName() const { return pod.definition.name; }
  // Every container name the document lists, in its order.
  base::StringList Names() const;
};

// The document at path, read once and parsed. Operators have always seen two
// lines for a document that fails to load: the error is logged here, and
// returned for the run's last line.
base::Expected<config::Document> LoadDocument(const std::string& path, const log::Logger& logger);

// What document wants in mode, with pod its pod definition. The containers
// are read from text (create reads the file again after its init commands;
// status takes document's own text) with init.vars filled in. Each container
// that selection handles gets its unit or run arguments, and the pod its unit
// or create arguments. The error is the first of what create refuses, in
// create's order: init.vars, the filled-in text, the containers one by one,
// then the pod.
// notifyHealthy, asked once at most and only for a container with a health
// check: whether the host's Podman holds a start until the check passes
// (Notify=healthy, Podman 5.0 and later).
base::Expected<Desired> BuildDesired(const config::Document& document,
                                     const config::PodDefinition& pod, const std::string& text,
                                     Mode mode, const Selection& selection = {},
                                     const std::function<bool()>& notifyHealthy = {});

// What notifyHealthy answers for host: its Podman's version, asked once.
std::function<bool()> NotifyHealthyOf(host::Host& host);

// The units of BuildDesired, for a container in pod and for a pod; the
// error names the container or pod and the key.
base::Expected<quadlet::PlannedUnit> ContainerUnit(const config::ContainerDefinition& container,
                                                   const std::string& pod,
                                                   bool notifyHealthy = false);
base::Expected<quadlet::PlannedUnit> PodUnit(const config::PodDefinition& pod);

// ContainerUnit's error without making the text, for a caller that holds a
// large container's values as views into its document (texts) and checks
// them without a second copy.
base::Status ContainerUnitProblem(const config::ContainerDefinition& container,
                                  const config::ContainerTexts& texts, const std::string& pod);

}  // namespace marvik::deploy
