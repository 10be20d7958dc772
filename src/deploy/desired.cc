/*
 * Turns a parsed document into the pod and containers it asks for, each rendered as a Quadlet unit
 * or as podman arguments. BuildDesired drives the work: it fills the variables into the text,
 * reads the containers from the result, and passes each selected one to Plan, then the pod to
 * PlanPod. Both branch on the mode and fill either the unit or the arguments, so the other field
 * stays empty. Errors return at once through TRY, so the order of the steps decides which problem
 * is reported first.
 */
#include "deploy/desired.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "config/substitution.h"
#include "podman/containers.h"
#include "podman/inspect.h"
#include "podman/pods.h"
#include "quadlet/container_unit.h"
#include "quadlet/paths.h"
#include "quadlet/pod_unit.h"

namespace marvik::deploy {
namespace {

// The names of an --ignore or --update text: separated by commas or blanks.
base::StringList SplitNames(const std::string& text) {
  base::StringList names;
  std::string name;
  // The added comma ends the last name, which would otherwise be lost. In "a, b" the comma stores
  // "a", the blank finds an empty name and stores nothing, and the added comma stores "b".
  for (char c : text + ",") {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  return names;
}

bool Has(const base::StringList& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

base::Error FailToLoad(const std::string& error, const log::Logger& logger) {
  logger.Error("Error reading config file: " + error);
  return base::Error{"Error reading config file: " + error};
}

// The text filled in; the document's own parse serves when it is its text
// and nothing is filled in.
base::Expected<config::Document> Substitute(const config::Document& document,
                                            const std::string& text, const base::StringMap& vars) {
  base::Expected<config::Document> substituted =
      text == document.Text() ? config::SubstituteConfigVariables(text, vars, document)
                              : config::SubstituteConfigVariables(text, vars);
  if (!substituted) {
    return base::Error{"Error parsing config file after variable substitution: " +
                       substituted.error()};
  }
  return substituted;
}

// The container's unit or run arguments, in pod.
base::Status Plan(WantedContainer& wanted, const std::string& pod, Mode mode,
                  const std::function<bool()>& notifyHealthy) {
  if (mode == Mode::Units) {
    // The order matters: the host is asked last, and only for a container with a health check. An
    // empty function counts as no.
    const bool notify = !wanted.definition.health.empty() && notifyHealthy && notifyHealthy();
    TRY_ASSIGN(quadlet::PlannedUnit unit, ContainerUnit(wanted.definition, pod, notify));
    wanted.unit = std::move(unit);
    return {};
  }
  TRY_ASSIGN(std::vector<std::string> args, podman::RunArguments(wanted.definition, pod));
  wanted.runArguments = std::move(args);
  return {};
}

base::Status PlanPod(WantedPod& wanted, Mode mode) {
  if (mode == Mode::Units) {
    base::Expected<quadlet::PlannedUnit> unit = PodUnit(wanted.definition);
    if (!unit) return base::Error{"Failed to write Quadlet pod file: " + unit.error()};
    wanted.unit = std::move(*unit);
    return {};
  }
  // The argument list comes back without an error, so bad values have to be refused before it is
  // made.
  TRY(podman::CheckPodValues(wanted.definition));
  wanted.createArguments = podman::PodCreateArguments(wanted.definition);
  return {};
}

}  // namespace

// updating_ looks at the raw text, not at the split names: an update text of "," names nobody but
// still turns the filter on, so no container is selected.
Selection::Selection(const std::string& ignore, const std::string& update)
    : ignore_(SplitNames(ignore)), update_(SplitNames(update)), updating_(!update.empty()) {}

// The ignore list is asked first, so a name in both lists is ignored.
std::pair<bool, std::string> Selection::Selected(const std::string& name) const {
  if (Has(ignore_, name)) return {false, "Ignoring service " + name};
  if (!updating_) return {true, ""};
  if (!Has(update_, name)) return {false, "Skipping service " + name};
  return {true, "Updating service " + name};
}

base::StringList Selection::UnknownNames(const base::StringList& names) const {
  base::StringList lines;
  for (const auto& [option, given] :
       {std::pair{"--ignore", &ignore_}, std::pair{"--update", &update_}}) {
    for (const auto& name : *given) {
      if (!Has(names, name)) {
        lines.push_back("The config file has no container " + name + " (named by " + option + ")");
      }
    }
  }
  return lines;
}

base::StringList Desired::Names() const {
  base::StringList names;
  for (const auto& container : containers) names.push_back(container.definition.name);
  return names;
}

base::Expected<config::Document> LoadDocument(const std::string& path, const log::Logger& logger) {
  base::Expected<std::string> text = config::ReadDocument(path);
  if (!text) return FailToLoad(text.error(), logger);
  base::Expected<config::Document> document = config::ParseDocument(std::move(*text));
  if (!document) return FailToLoad("While parsing config: " + document.error(), logger);
  return document;
}

base::Expected<Desired> BuildDesired(const config::Document& document,
                                     const config::PodDefinition& pod, const std::string& text,
                                     Mode mode, const Selection& selection,
                                     const std::function<bool()>& notifyHealthy) {
  Desired desired;
  desired.mode = mode;
  desired.pod.definition = pod;
  // The variables come from document even when text is a later reading of the file, so a change to
  // init.vars in between has no effect here.
  TRY_ASSIGN(base::StringMap vars, config::ReadInitVars(document));
  desired.vars = std::move(vars);
  TRY_ASSIGN(config::Document substituted, Substitute(document, text, desired.vars));
  desired.text = substituted.Text();
  TRY_ASSIGN(base::StringList names, config::ListContainerNames(substituted));
  for (const auto& name : names) {
    // Read before the selection is asked: a faulty definition ends the run even when its container
    // is ignored.
    TRY_ASSIGN(config::ContainerDefinition definition,
               config::ReadContainerDefinition(substituted, name));
    // Added before the handled test, so that Names() lists skipped containers too. The reference
    // holds only until the next emplace_back.
    WantedContainer& wanted = desired.containers.emplace_back();
    wanted.definition = std::move(definition);
    // The pin must come before the handled test and Plan: it can supply an image the document
    // lacks, and the unit or arguments must carry it.
    if (auto pin = selection.pinned.find(name); pin != selection.pinned.end()) {
      wanted.definition.image = pin->second;
    }
    wanted.handled = selection.Selected(name).first && !wanted.definition.image.empty();
    if (!wanted.handled) continue;
    TRY(Plan(wanted, pod.name, mode, notifyHealthy));
  }
  if (!pod.name.empty()) {
    TRY(PlanPod(desired.pod, mode));
  }
  return desired;
}

std::function<bool()> NotifyHealthyOf(host::Host& host) {
  // The answer is kept inside the function object, so a copy made before the first call asks
  // again. host is held by reference and must outlive it. Major version 4 gives false, 5 gives
  // true.
  return [&host, known = std::optional<bool>()]() mutable {
    if (!known) known = podman::MajorVersion(host.PodmanVersion()) >= 5;
    return *known;
  };
}

base::Expected<quadlet::PlannedUnit> ContainerUnit(const config::ContainerDefinition& container,
                                                   const std::string& pod, bool notifyHealthy) {
  TRY_ASSIGN(std::string text, quadlet::ContainerUnitText(container, pod, notifyHealthy));
  return quadlet::PlannedUnit{container.name, quadlet::ContainerUnitPath(container, pod),
                              std::move(text), quadlet::ServiceName(container.name)};
}

base::Expected<quadlet::PlannedUnit> PodUnit(const config::PodDefinition& pod) {
  TRY_ASSIGN(std::string text, quadlet::PodUnitText(pod));
  // The kind is passed because Quadlet names a pod's service differently from a container's.
  return quadlet::PlannedUnit{pod.name, quadlet::PodUnitPath(pod.name), std::move(text),
                              quadlet::ServiceName(pod.name, quadlet::UnitKind::Pod)};
}

base::Status ContainerUnitProblem(const config::ContainerDefinition& container,
                                  const config::ContainerTexts& texts, const std::string& pod) {
  return quadlet::ContainerUnitProblem(container, texts, pod);
}

}  // namespace marvik::deploy
