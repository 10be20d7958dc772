// The create workflow: from the configuration document to running services.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "base/text.h"
#include "cli/commands.h"
#include "cli/create_container.h"
#include "cli/delete.h"
#include "cli/dry_run.h"
#include "cli/init_command.h"
#include "config/definitions.h"
#include "config/document.h"
#include "config/substitution.h"
#include "podman/containers.h"
#include "podman/images.h"
#include "podman/pods.h"
#include "quadlet/container_unit.h"
#include "quadlet/paths.h"
#include "quadlet/pod_unit.h"
#include "quadlet/services.h"
#include "quadlet/unit_files.h"

namespace marvik::cli {
namespace {

template <typename T>
T ValueOrFail(base::Expected<T> value, const log::Logger& logger) {
  if (!value) logger.Fail(value.error());
  return std::move(*value);
}

// The document as read once, and its parse.
struct LoadedDocument {
  std::string text;
  config::Document document;
};

// Two lines, as operators have always seen for a document that fails to load.
[[noreturn]] void FailToLoad(const std::string& error, const log::Logger& logger) {
  logger.Error("Error reading config file: " + error);
  logger.Fail("Error reading config file: " + error);
}

LoadedDocument LoadConfigDocument(const std::string& path, const log::Logger& logger) {
  base::Expected<std::string> text = config::ReadDocument(path);
  if (!text) FailToLoad(text.error(), logger);
  base::Expected<config::Document> document = config::ParseDocument(*text);
  if (!document) FailToLoad("While parsing config: " + document.error(), logger);
  return {std::move(*text), std::move(*document)};
}

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// podUnit: the pod's unit, in systemd mode.
void CreatePod(const config::PodDefinition& pod, const std::optional<PlannedUnit>& podUnit,
               bool withoutSystemd, const log::Logger& logger) {
  const quadlet::PodFolder oldFolder = quadlet::AllUsersPodFolder(pod.name);
  // A folder named by digits alone is a user's quadlet root, never an old pod folder.
  if (AllDigits(pod.name)) {
    logger.Debug("Folder " + oldFolder.path + " is a user's quadlet root and is kept");
  } else if (quadlet::CheckIfQuadletPodFolderExists(oldFolder, logger)) {
    quadlet::deleteQuadletPodFolder(oldFolder, logger);
  }
  logger.Debug(std::string("withoutSystemd: ") + (withoutSystemd ? "true" : "false"));

  if (!withoutSystemd) {
    logger.Debug("Creating Pod " + pod.name + " with systemd units.");
    quadlet::CreatePodQuadlet(*podUnit, logger);
    return;
  }
  logger.Debug("Creating Pod " + pod.name + " without systemd units.");
  podman::CreatePodWithoutSystemd(pod, logger);
}

// With --keep-unchanged, an unchanged pod unit is left running as it is.
void SetUpPod(const config::PodDefinition& pod, const std::optional<PlannedUnit>& podUnit,
              const CreateOptions& options, const log::Logger& logger) {
  if (pod.name.empty()) {
    logger.Debug("Config does not include a 'pod' definition.");
    return;
  }
  logger.Debug("Config includes a 'pod' definition.");
  logger.Info("Setting up " + pod.name + " pod");

  if (podman::CheckIfPodExists(pod.name)) {
    if (!options.update.empty()) {
      logger.Debug(
          "Pod already exists but should not be recreated since 'update' flag got provided and "
          "only containers should be updated.");
      return;
    }
    logger.Debug(
        "Pod already exists and user did not provide updateServices, so we will update all "
        "services including recreating the pod.");
    if (options.keepUnchanged && podUnit && LeftRunning(*podUnit, logger)) return;
  } else {
    logger.Debug("Pod does not exist.");
    logger.Debug("Trying to create pod " + pod.name + ".");
  }
  CreatePod(pod, podUnit, options.withoutSystemd, logger);
}

// The names of an --ignore or --update text: separated by commas or blanks.
base::StringList SplitNames(const std::string& text) {
  base::StringList names;
  std::string name;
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

// The --ignore and --update names, each compared with container names exactly.
struct Selection {
  base::StringList ignore;
  base::StringList update;
  bool updating;  // --update was given: only its names are handled
};

bool Has(const base::StringList& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Selection ReadSelection(const CreateOptions& options) {
  return {SplitNames(options.ignore), SplitNames(options.update), !options.update.empty()};
}

// Names that the document does not have are mentioned, and change nothing.
void TellUnknownNames(const Selection& selection, const base::StringList& containers,
                      const log::Logger& logger) {
  for (const auto& [option, names] :
       {std::pair{"--ignore", &selection.ignore}, std::pair{"--update", &selection.update}}) {
    for (const auto& name : *names) {
      if (!Has(containers, name)) {
        logger.Info("The config file has no container " + name + " (named by " + option + ")");
      }
    }
  }
}

// Whether this run handles the container, by the --ignore and --update names,
// and the debug line that says so ("" when there is nothing to say).
std::pair<bool, std::string> Selected(const std::string& name, const Selection& selection) {
  if (Has(selection.ignore, name)) return {false, "Ignoring service " + name};
  if (!selection.updating) return {true, ""};
  if (!Has(selection.update, name)) return {false, "Skipping service " + name};
  return {true, "Updating service " + name};
}

// Selected, and with an image to run.
bool Handled(const config::ContainerDefinition& container, const Selection& selection) {
  return Selected(container.name, selection).first && !container.image.empty();
}

// What the run acts on, read from the document once and checked whole.
struct Prepared {
  base::StringMap vars;
  base::StringList names;
  Selection selection;
  std::vector<config::ContainerDefinition> containers;  // one per name
  std::optional<PlannedUnit> podUnit;                   // systemd mode, with a pod
};

// Reads every container and checks those that this run handles, and the pod's
// name, before the pod or any container is acted on: a document that fails a
// check changes nothing. Quiet but for the failure: the run then tells its
// steps in their usual order.
Prepared Prepare(const LoadedDocument& loaded, const config::PodDefinition& pod,
                 const CreateOptions& options, const log::Logger& logger) {
  Prepared prepared;
  prepared.vars = ValueOrFail(config::ReadInitVars(loaded.document), logger);
  base::Expected<config::Document> substituted =
      config::SubstituteConfigVariables(loaded.text, prepared.vars, loaded.document);
  if (!substituted) {
    logger.Fail("Error parsing config file after variable substitution: " + substituted.error());
  }
  prepared.names = ValueOrFail(config::ListContainerNames(*substituted), logger);
  prepared.selection = ReadSelection(options);
  for (const auto& name : prepared.names) {
    config::ContainerDefinition container =
        ValueOrFail(config::ReadContainerDefinition(*substituted, name), logger);
    if (Handled(container, prepared.selection)) {
      if (options.withoutSystemd) {
        if (base::Expected<std::vector<std::string>> args =
                podman::RunArguments(container, pod.name);
            !args) {
          logger.Fail(args.error());
        }
      } else if (base::Expected<std::string> unit = quadlet::ContainerUnitText(container, pod.name);
                 !unit) {
        logger.Fail(unit.error());
      }
    }
    prepared.containers.push_back(std::move(container));
  }
  if (!pod.name.empty()) {
    if (options.withoutSystemd) {
      if (base::Status values = podman::CheckPodValues(pod); !values) logger.Fail(values.error());
    } else {
      base::Expected<PlannedUnit> unit = PodUnitPlan(pod);
      if (!unit) logger.Fail("Failed to write Quadlet pod file: " + unit.error());
      prepared.podUnit = std::move(*unit);
    }
  }
  return prepared;
}

void LogSubstitution(const base::StringMap& vars, const log::Logger& logger) {
  logger.Debug("initVars: " + base::RenderMap(vars));
  if (!vars.empty()) logger.Debug("Setting up init.vars");
  for (const auto& [name, value] : vars) {
    logger.Debug("Replaced variable " + name + " with value " + value);
  }
}

// Whether the run handles the container, with the lines that tell it.
bool Handles(const config::ContainerDefinition& container, const Selection& selection,
             const log::Logger& logger) {
  const auto [selected, line] = Selected(container.name, selection);
  if (!line.empty()) logger.Debug(line);
  if (!selected) return false;
  for (const auto& line : config::DescribeContainer(container)) logger.Debug(line);
  if (!container.image.empty()) return true;
  logger.Info("No image specified for " + container.name +
              ". Skipping container creation for this service.");
  return false;
}

}  // namespace

void RunCreate(const log::Logger& logger, const CreateOptions& options) {
  logger.StartFile();
  if (::geteuid() == 0) {
    logger.Fail(
        "This script should not be run as root. Please use a non-priviliged user (such as "
        "containeruser).");
  }
  if (options.config.empty()) {
    logger.Fail("--config flag is required to specify the configuration file");
  }

  const LoadedDocument loaded = LoadConfigDocument(options.config, logger);
  const DryRun report(options);
  for (const auto& command : ValueOrFail(config::ReadInitCommands(loaded.document), logger)) {
    if (options.dryRun) {
      report.InitCommand(command);
    } else {
      ExecuteInitCommand(command, logger);
    }
  }
  const config::PodDefinition pod = ValueOrFail(config::ReadPodDefinition(loaded.document), logger);
  const Prepared prepared = Prepare(loaded, pod, options, logger);
  if (options.dryRun) {
    std::vector<config::ContainerDefinition> handled;
    for (const auto& container : prepared.containers) {
      if (Handled(container, prepared.selection)) handled.push_back(container);
    }
    report.Plan(pod, prepared.podUnit, handled, logger);
    return;
  }

  SetUpPod(pod, prepared.podUnit, options, logger);
  LogSubstitution(prepared.vars, logger);
  const Unchanged unchanged = options.keepUnchanged ? Unchanged::LeaveRunning : Unchanged::Replace;
  logger.Debug("Detected the following containers: " + base::RenderList(prepared.names));
  TellUnknownNames(prepared.selection, prepared.names, logger);
  base::StringList units;
  for (const auto& container : prepared.containers) {
    if (!Handles(container, prepared.selection, logger)) continue;
    podman::CheckImageAndLoginStatus(container.image, logger);
    podman::CheckAndPullImage(container.image, logger);
    if (options.withoutSystemd) {
      logger.Debug("Creating " + container.name + " container");
      CreateContainerWithoutSystemd(container, pod.name, logger);
    } else if (CreateContainerQuadlet(container, pod.name, unchanged, logger)) {
      units.push_back(container.name);
    }
  }
  if (options.withoutSystemd) return;

  quadlet::ReloadSystemdDaemon(logger);
  if (!pod.name.empty()) {
    quadlet::StartQuadletPodService(pod.name, units, logger);
  } else {
    quadlet::StartQuadletContainerService(units, logger);
  }
}

}  // namespace marvik::cli
