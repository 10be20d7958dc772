#include "deploy/walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <utility>

#include "base/signals.h"
#include "base/text.h"
#include "config/definitions.h"
#include "config/document.h"
#include "config/secrets_file.h"
#include "config/substitution.h"
#include "deploy/init_command.h"
#include "podman/images.h"
#include "podman/secrets.h"
#include "quadlet/paths.h"
#include "quadlet/unit_files.h"

namespace marvik::deploy {
namespace {

// The document as read from the file, and its parse.
struct LoadedDocument {
  config::Document document;  // holds the text it was parsed from
  const std::string& text() const { return document.Text(); }
};

// Two lines, as operators have always seen for a document that fails to load.
base::Error FailToLoad(const std::string& error, const log::Logger& logger) {
  logger.Error("Error reading config file: " + error);
  return base::Error{"Error reading config file: " + error};
}

base::Expected<LoadedDocument> LoadConfigDocument(const std::string& path,
                                                  const log::Logger& logger) {
  base::Expected<std::string> text = config::ReadDocument(path);
  if (!text) return FailToLoad(text.error(), logger);
  base::Expected<config::Document> document = config::ParseDocument(std::move(*text));
  if (!document) return FailToLoad("While parsing config: " + document.error(), logger);
  return LoadedDocument{std::move(*document)};
}

// The containers are read from the file as it is after the init commands,
// which may write or complete it; a pipe's one text serves for both.
base::Expected<std::string> ReadAfterInit(const std::string& path, const LoadedDocument& loaded) {
  if (config::ReadableOnce(path)) return loaded.text();
  base::Expected<std::string> text = config::ReadDocument(path);
  if (!text) return base::Error{"Error reading YAML file: " + text.error()};
  return text;
}

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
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

bool Has(const base::StringList& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The --ignore and --update names, each compared with container names exactly.
struct Selection {
  base::StringList ignore;
  base::StringList update;
  bool updating = false;  // --update was given: only its names are handled

  explicit Selection(const CreateOptions& options)
      : ignore(SplitNames(options.ignore)),
        update(SplitNames(options.update)),
        updating(!options.update.empty()) {}

  // Whether this run handles the container, and the debug line that says so
  // ("" when there is nothing to say).
  std::pair<bool, std::string> Selected(const std::string& name) const {
    if (Has(ignore, name)) return {false, "Ignoring service " + name};
    if (!updating) return {true, ""};
    if (!Has(update, name)) return {false, "Skipping service " + name};
    return {true, "Updating service " + name};
  }

  // Selected, and with an image to run.
  bool Handled(const config::ContainerDefinition& container) const {
    return Selected(container.name).first && !container.image.empty();
  }
};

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

// What the run acts on, read from the document and checked whole.
struct Prepared {
  base::StringMap vars;
  base::StringList names;
  std::vector<config::ContainerDefinition> containers;  // one per name
};

base::Expected<config::Document> Substitute(const std::string& text, const base::StringMap& vars,
                                            const LoadedDocument& loaded) {
  base::Expected<config::Document> substituted =
      text == loaded.text() ? config::SubstituteConfigVariables(text, vars, loaded.document)
                            : config::SubstituteConfigVariables(text, vars);
  if (!substituted) {
    return base::Error{"Error parsing config file after variable substitution: " +
                       substituted.error()};
  }
  return substituted;
}

// Reads every container and checks those that this run handles, and the pod,
// before the pod or any container is acted on: a document that fails a check
// changes nothing. Quiet but for the failure: the run then tells its steps in
// their usual order.
base::Expected<Prepared> Prepare(const std::string& text, const LoadedDocument& loaded,
                                 const config::PodDefinition& pod, const Selection& selection,
                                 Deployer& deployer) {
  Prepared prepared;
  base::Expected<base::StringMap> vars = config::ReadInitVars(loaded.document);
  if (!vars) return vars.failure();
  prepared.vars = std::move(*vars);
  base::Expected<config::Document> substituted = Substitute(text, prepared.vars, loaded);
  if (!substituted) return substituted.failure();
  base::Expected<base::StringList> names = config::ListContainerNames(*substituted);
  if (!names) return names.failure();
  prepared.names = std::move(*names);
  for (const auto& name : prepared.names) {
    base::Expected<config::ContainerDefinition> container =
        config::ReadContainerDefinition(*substituted, name);
    if (!container) return container.failure();
    if (selection.Handled(*container)) {
      if (base::Status values = deployer.CheckContainer(*container, pod.name); !values) {
        return values.failure();
      }
    }
    prepared.containers.push_back(std::move(*container));
  }
  if (!pod.name.empty()) {
    if (base::Status values = deployer.CheckPod(pod); !values) return values.failure();
  }
  return prepared;
}

// Whether path names what standard input already is.
bool IsStandardInput(const std::string& path) {
  struct stat named {
  }, input{};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(STDIN_FILENO, &input) == 0 &&
         named.st_dev == input.st_dev && named.st_ino == input.st_ino;
}

// Read before anything else, so that a file refused changes nothing.
base::Expected<config::SecretValues> LoadSecretValues(const CreateOptions& options) {
  if (options.secretsFile.empty()) return config::SecretValues{};
  if (options.secretsFile == "-" && IsStandardInput(options.config)) {
    return base::Error{"--secrets-file - and --config " + options.config +
                       " cannot both read standard input"};
  }
  return config::ReadSecretsFile(options.secretsFile);
}

// The secrets of the containers, each once, in the document's order.
base::StringList SecretsOf(const std::vector<config::ContainerDefinition>& containers) {
  base::StringList names;
  for (const auto& container : containers) {
    for (const auto& secret : container.secrets) {
      if (!Has(names, secret)) names.push_back(secret);
    }
  }
  return names;
}

// Without a terminal, a missing secret that the file does not give cannot be
// had: the run ends at the checks, before anything is changed.
base::Status CheckSecretsCanBeHad(const Run& run, const base::StringList& names,
                                  const config::SecretValues& values) {
  if (run.host.CanAsk()) return {};
  for (const auto& name : names) {
    if (values.Find(name) != nullptr || run.host.SecretExists(name)) continue;
    return base::Error{"Secret " + name +
                       " does not exist and standard input is not a terminal to ask for it: "
                       "give its value with --secrets-file FILE (a YAML mapping of secret name "
                       "to value)"};
  }
  return {};
}

// The secrets file's values go in before any old service or container is
// taken down, which then all run with them; a name that no container of
// the document uses is told and left alone.
base::Status SettleSecrets(const Run& run, const Prepared& prepared, const base::StringList& names,
                           const config::SecretValues& values, Deployer& deployer) {
  const base::StringList used = SecretsOf(prepared.containers);
  for (const auto& [name, value] : values.entries) {
    if (!Has(used, name)) {
      run.logger.Info("Warning: the secrets file gives secret " + name +
                      ", which no container of the config file uses; it is left alone");
    }
  }
  podman::SecretKey key(run.host, podman::SecretKeyPath());
  std::set<std::string> replaced;
  for (const auto& name : names) {
    const std::string* value = values.Find(name);
    if (value == nullptr) continue;
    base::Expected<podman::SecretChange> change =
        podman::SettleSecret(run.host, name, *value, key, run.logger);
    if (!change) return change.failure();
    if (*change == podman::SecretChange::Unchanged) continue;
    const bool replacedNow = *change == podman::SecretChange::Replaced;
    if (replacedNow) replaced.insert(name);
    run.report.SecretFromFile(name, replacedNow);
  }
  deployer.SecretsReplaced(replaced);
  return {};
}

// With --keep-unchanged, an unchanged pod unit is left running as it is.
base::Status SetUpPod(const Run& run, const config::PodDefinition& pod,
                      const CreateOptions& options, Deployer& deployer) {
  if (pod.name.empty()) {
    run.logger.Debug("Config does not include a 'pod' definition.");
    return {};
  }
  run.logger.Debug("Config includes a 'pod' definition.");
  run.logger.Info("Setting up " + pod.name + " pod");
  run.report.Step("pod");
  run.report.Pod(pod.name);

  if (run.host.PodExists(pod.name)) {
    if (!options.update.empty()) {
      run.logger.Debug(
          "Pod already exists but should not be recreated since 'update' flag got provided and "
          "only containers should be updated.");
      run.report.PodKept(pod.name);
      return {};
    }
    run.logger.Debug(
        "Pod already exists and user did not provide updateServices, so we will update all "
        "services including recreating the pod.");
    base::Expected<bool> left = deployer.PodLeftRunning(pod);
    if (!left) return left.failure();
    if (*left) return {};
  } else {
    run.logger.Debug("Pod does not exist.");
    run.logger.Debug("Trying to create pod " + pod.name + ".");
  }

  const quadlet::PodFolder oldFolder = quadlet::AllUsersPodFolder(pod.name);
  // A folder named by digits alone is a user's quadlet root, never an old pod folder.
  if (AllDigits(pod.name)) {
    run.logger.Debug("Folder " + oldFolder.path + " is a user's quadlet root and is kept");
  } else {
    base::Expected<bool> old =
        quadlet::CheckIfQuadletPodFolderExists(run.host, oldFolder, run.logger);
    if (!old) return old.failure();
    if (*old) {
      if (base::Status removed = quadlet::deleteQuadletPodFolder(run.host, oldFolder, run.logger);
          !removed) {
        return removed;
      }
      run.report.FolderRemoved(oldFolder.path);
    }
  }
  return deployer.CreatePod(pod);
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
  const auto [selected, line] = selection.Selected(container.name);
  if (!line.empty()) logger.Debug(line);
  if (!selected) return false;
  for (const auto& line : config::DescribeContainer(container)) logger.Debug(line);
  if (!container.image.empty()) return true;
  logger.Info("No image specified for " + container.name +
              ". Skipping container creation for this service.");
  return false;
}

// found: the images this run has found or pulled, when each is asked once a
// run (--start-together, where twenty containers of one image would
// otherwise wait for twenty identical Podman answers); nullptr to ask for
// every container.
base::Status DeployContainer(const Run& run, const config::ContainerDefinition& container,
                             const std::string& pod, Deployer& deployer,
                             std::set<std::string>* found) {
  if (found != nullptr && found->count(container.image) > 0) {
    podman::TellImageFound(container.image, run.logger);
    return deployer.Deploy(container, pod);
  }
  if (base::Status login = podman::CheckImageAndLoginStatus(run.host, container.image, run.logger);
      !login) {
    return login;
  }
  base::Expected<bool> pulled = podman::CheckAndPullImage(run.host, container.image, run.logger);
  if (!pulled) return pulled.failure();
  if (*pulled) run.report.Pulled(container.image);
  if (found != nullptr) found->insert(container.image);
  return deployer.Deploy(container, pod);
}

// The pod, then each container, then the starts: the part of the walk that
// changes the host.
base::Status PutInPlace(const Run& run, const config::PodDefinition& pod, const Prepared& prepared,
                        const Selection& selection, const CreateOptions& options,
                        bool withoutSystemd, Deployer& deployer) {
  if (base::Status set = SetUpPod(run, pod, options, deployer); !set) return set;
  LogSubstitution(prepared.vars, run.logger);
  run.logger.Debug("Detected the following containers: " + base::RenderList(prepared.names));
  TellUnknownNames(selection, prepared.names, run.logger);
  std::set<std::string> found;
  std::set<std::string>* once = options.startTogether && !withoutSystemd ? &found : nullptr;
  for (const auto& container : prepared.containers) {
    if (!Handles(container, selection, run.logger)) continue;
    if (base::Status going = Interrupted(); !going) return going;
    run.report.Step("container " + container.name);
    run.report.Container(container.name);
    if (base::Status done = DeployContainer(run, container, pod.name, deployer, once); !done) {
      return done;
    }
  }
  if (base::Status going = Interrupted(); !going) return going;
  run.report.Step("start");
  return deployer.Start(pod.name);
}

}  // namespace

base::Status Interrupted() {
  const int sig = base::PendingSignal();
  if (sig == 0 || !base::SignalsDeferred()) return {};
  return base::Error{"Stopped by " + base::SignalName(sig)};
}

base::Status CreateWalk(const Run& run, const CreateOptions& options, bool withoutSystemd) {
  run.report.Step("load");
  base::Expected<config::SecretValues> values = LoadSecretValues(options);
  if (!values) return values.failure();
  base::Expected<LoadedDocument> loaded = LoadConfigDocument(options.config, run.logger);
  if (!loaded) return loaded.failure();
  base::Expected<base::StringList> commands = config::ReadInitCommands(loaded->document);
  if (!commands) return commands.failure();
  run.report.Step("init");
  for (const auto& command : *commands) {
    if (base::Status ran = ExecuteInitCommand(run, command); !ran) return ran;
  }
  run.report.Step("load");
  base::Expected<std::string> text = ReadAfterInit(options.config, *loaded);
  if (!text) return text.failure();
  base::Expected<config::PodDefinition> pod = config::ReadPodDefinition(loaded->document);
  if (!pod) return pod.failure();

  if (withoutSystemd && options.startTogether) {
    run.logger.Debug("--start-together has no services to start in direct mode; ignored");
  }
  const Previous previous = options.rollback ? Previous::KeepAside : Previous::Remove;
  const std::unique_ptr<Deployer> deployer =
      withoutSystemd
          ? DirectDeployer(run, previous)
          : UnitDeployer(run, options.keepUnchanged ? Unchanged::LeaveRunning : Unchanged::Replace,
                         options.startTogether ? Starts::Together : Starts::OneByOne, previous);
  const Selection selection(options);
  run.report.Step("checks");
  base::Expected<Prepared> prepared = Prepare(*text, *loaded, *pod, selection, *deployer);
  if (!prepared) return prepared.failure();
  std::vector<config::ContainerDefinition> handled;
  for (const auto& container : prepared->containers) {
    if (selection.Handled(container)) handled.push_back(container);
  }
  const base::StringList secrets = SecretsOf(handled);
  if (base::Status had = CheckSecretsCanBeHad(run, secrets, *values); !had) return had;
  if (base::Status verdict = deployer->Verdict(handled, pod->name); !verdict) return verdict;
  run.report.Step("secrets");
  if (base::Status settled = SettleSecrets(run, *prepared, secrets, *values, *deployer); !settled) {
    return settled;
  }

  base::Status done =
      PutInPlace(run, *pod, *prepared, selection, options, withoutSystemd, *deployer);
  if (previous == Previous::Remove) return done;
  // A signal during the last step still undoes the run.
  if (done) done = Interrupted();
  if (done) return deployer->Discard();
  return deployer->Undo(pod->name, done.failure());
}

}  // namespace marvik::deploy
