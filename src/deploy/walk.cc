#include "deploy/walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "base/digest.h"
#include "base/signals.h"
#include "base/text.h"
#include "config/definitions.h"
#include "config/document.h"
#include "config/secrets_file.h"
#include "deploy/delete.h"
#include "deploy/init_command.h"
#include "deploy/journal.h"
#include "deploy/revisions.h"
#include "deploy/rollback.h"
#include "podman/images.h"
#include "podman/secrets.h"
#include "quadlet/paths.h"
#include "quadlet/unit_files.h"

namespace marvik::deploy {
namespace {

// The containers are read from the file as it is after the init commands,
// which may write or complete it; a pipe's one text serves for both.
base::Expected<std::string> ReadAfterInit(const std::string& path,
                                          const config::Document& document) {
  if (config::ReadableOnce(path)) return document.Text();
  base::Expected<std::string> text = config::ReadDocument(path);
  if (!text) return base::Error{"Error reading YAML file: " + text.error()};
  return text;
}

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool Has(const base::StringList& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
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

// The secrets of the containers (of those the run handles, or of all),
// each once, in the document's order.
base::StringList SecretsOf(const Desired& desired, bool handledOnly) {
  base::StringList names;
  for (const auto& wanted : desired.containers) {
    if (handledOnly && !wanted.handled) continue;
    for (const auto& secret : wanted.definition.secrets) {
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
// the document uses is told and left alone. The names replaced are the
// result.
base::Expected<std::set<std::string>> SettleSecrets(const Run& run, const Desired& desired,
                                                    const base::StringList& names,
                                                    const config::SecretValues& values) {
  const base::StringList used = SecretsOf(desired, false);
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
    TRY_ASSIGN(podman::SecretChange change,
               podman::SettleSecret(run.host, name, *value, key, run.logger));
    if (change == podman::SecretChange::Unchanged) continue;
    const bool replacedNow = change == podman::SecretChange::Replaced;
    if (replacedNow) replaced.insert(name);
    run.report.SecretFromFile(name, replacedNow);
  }
  return replaced;
}

// The pod as the plan has it: kept (--update), left running
// (--keep-unchanged) or created again, after any old pod folder is gone.
base::Status SetUpPod(const Run& run, const Plan& plan, const WantedPod& wanted,
                      Deployer& deployer) {
  const config::PodDefinition& pod = wanted.definition;
  if (plan.podAction == PodAction::None) {
    run.logger.Debug("Config does not include a 'pod' definition.");
    return {};
  }
  run.logger.Debug("Config includes a 'pod' definition.");
  run.logger.Info("Setting up " + pod.name + " pod");
  run.report.Step("pod");
  run.report.Pod(pod.name);

  if (plan.podAction == PodAction::Kept) {
    run.logger.Debug(
        "Pod already exists but should not be recreated since 'update' flag got provided and "
        "only containers should be updated.");
    run.report.PodKept(pod.name);
    return {};
  }
  if (plan.podExists) {
    run.logger.Debug(
        "Pod already exists and --update was not given, so the pod is set up again with its "
        "containers.");
  } else {
    run.logger.Debug("Pod does not exist.");
    run.logger.Debug("Trying to create pod " + pod.name + ".");
  }
  if (plan.podAction == PodAction::LeaveRunning) {
    TellLeftRunning(run, wanted.unit);
    return {};
  }

  const quadlet::PodFolder oldFolder = quadlet::AllUsersPodFolder(pod.name);
  // A folder named by digits alone is a user's quadlet root, never an old pod folder.
  if (AllDigits(pod.name)) {
    run.logger.Debug("Folder " + oldFolder.path + " is a user's quadlet root and is kept");
  } else {
    TRY_ASSIGN(bool old, quadlet::CheckIfQuadletPodFolderExists(run.host, oldFolder, run.logger));
    if (old) {
      TRY(quadlet::deleteQuadletPodFolder(run.host, oldFolder, run.logger));
      run.report.FolderRemoved(oldFolder.path);
    }
  }
  return deployer.CreatePod(plan, wanted);
}

void LogSubstitution(const base::StringMap& vars, const log::Logger& logger) {
  logger.Debug("initVars: " + base::RenderMap(vars));
  if (!vars.empty()) logger.Debug("Setting up init.vars");
  for (const auto& [name, value] : vars) {
    logger.Debug("Replaced variable " + name + " with value " + value);
  }
}

// The lines that tell whether the run handles the container.
void TellHandling(const config::ContainerDefinition& container, const Selection& selection,
                  const log::Logger& logger) {
  const auto [selected, line] = selection.Selected(container.name);
  if (!line.empty()) logger.Debug(line);
  if (!selected) return;
  for (const auto& line : config::DescribeContainer(container)) logger.Debug(line);
  if (!container.image.empty()) return;
  logger.Info("No image specified for " + container.name +
              ". Skipping container creation for this service.");
}

// found: the images this run has found or pulled, when each is asked once a
// run (--start-together, where twenty containers of one image would
// otherwise wait for twenty identical Podman answers); nullptr to ask for
// every container.
base::Status DeployContainer(const Run& run, const Plan& plan, const PlannedContainer& planned,
                             Deployer& deployer, std::set<std::string>* found) {
  const config::ContainerDefinition& container = planned.wanted->definition;
  if (found != nullptr && found->count(container.image) > 0) {
    podman::TellImageFound(container.image, run.logger);
    return deployer.Deploy(plan, planned);
  }
  TRY(podman::CheckImageAndLoginStatus(run.host, container.image, run.logger));
  TRY_ASSIGN(bool pulled, podman::CheckAndPullImage(run.host, container.image, run.logger));
  if (pulled) run.report.Pulled(container.image);
  if (found != nullptr) found->insert(container.image);
  return deployer.Deploy(plan, planned);
}

// The plan carried out: the pod, then each container, then the starts.
base::Status PutInPlace(const Run& run, const Desired& desired, const Plan& plan,
                        const Selection& selection, const CreateOptions& options,
                        Deployer& deployer) {
  TRY(SetUpPod(run, plan, desired.pod, deployer));
  LogSubstitution(desired.vars, run.logger);
  const base::StringList names = desired.Names();
  run.logger.Debug("Detected the following containers: " + base::RenderList(names));
  for (const auto& line : selection.UnknownNames(names)) run.logger.Info(line);
  std::set<std::string> found;
  std::set<std::string>* once =
      options.startTogether && desired.mode == Mode::Units ? &found : nullptr;
  auto planned = plan.containers.begin();
  for (const auto& wanted : desired.containers) {
    TellHandling(wanted.definition, selection, run.logger);
    if (!wanted.handled) continue;
    TRY(Interrupted());
    run.report.Step("container " + wanted.definition.name);
    run.report.Container(wanted.definition.name);
    TRY(DeployContainer(run, plan, *planned++, deployer, once));
  }
  TRY(Interrupted());
  run.report.Step("start");
  return deployer.Start(plan);
}

// The run's deployment and its store, read once a run; nullopt when the
// deployment has no usable name (a run that changes something says so).
std::optional<Store> OpenStore(const Run& run, const CreateOptions& options,
                               const base::Expected<std::string>& name) {
  if (!name) return std::nullopt;
  // A dry run changes nothing, not even a damaged store.
  base::Expected<Store> store = Store::Open(StateFolder(), *name, run.logger, options.dryRun);
  if (!store) return std::nullopt;
  return std::move(*store);
}

// A container that another deployment ran last is this run's to replace:
// told, so that two documents do not take turns with it unseen.
void TellOwnedElsewhere(const Run& run, const Desired& desired, const Store& store) {
  base::StringList handled;
  for (const auto& wanted : desired.containers) {
    if (wanted.handled) handled.push_back(wanted.definition.name);
  }
  for (const auto& [container, owner] : OwnedElsewhere(store, handled, desired.mode, run.logger)) {
    run.logger.Info("Warning: container " + container + " was last deployed by " + owner +
                    "; this run of " + store.name() + " replaces it");
  }
}

// A run of this deployment that ended before it finished (kill -9, a power
// cut) is told; with --rollback its undo is finished first, before this run
// changes anything.
base::Status FinishEarlierRun(const Run& run, const CreateOptions& options,
                              const base::Expected<std::string>& name) {
  if (!name) return {};
  const std::optional<RunJournal> earlier =
      RunJournal::Find(StateFolder(), *name, run.logger, options.dryRun);
  if (!earlier) return {};
  if (!options.rollback || options.dryRun) {
    run.logger.Info("Warning: " + earlier->Unfinished() +
                    "; create --rollback or marvik rollback undoes it first");
    return {};
  }
  run.logger.Info("Undoing first what " + earlier->Unfinished() + " changed");
  TRY(FinishUndo(run, *earlier));
  earlier->Remove();
  return {};
}

// What this run is about to change and what stood there, in the store
// before the first change; nullopt when the run changes nothing or has no
// usable name.
std::optional<RunJournal> WriteIntent(const Run& run, const CreateOptions& options,
                                      const base::Expected<std::string>& name,
                                      const Desired& desired, const Plan& plan) {
  if (options.dryRun || !name) return std::nullopt;
  RunJournal journal(StateFolder(), *name);
  journal.time = NowUtc();
  journal.pid = static_cast<long>(::getpid());
  journal.mode = desired.mode == Mode::Units ? "systemd" : "direct";
  journal.documentSha256 = base::Hex(base::Sha256(desired.text));
  journal.pod = plan.pod;
  auto keep = [&](const std::string& kind, const quadlet::PlannedUnit& unit,
                  const quadlet::UnitOnDisk& before) {
    KeptUnit kept{kind, unit, before.exists, before.text, 0644};
    if (before.exists) {
      if (const base::Expected<unsigned> mode = run.host.FileMode(unit.path)) kept.mode = *mode;
    }
    journal.units.push_back(std::move(kept));
  };
  if (desired.mode == Mode::Units) {
    if (plan.podAction == PodAction::Create) keep("pod", desired.pod.unit, plan.podBefore);
    for (const auto& planned : plan.containers) {
      if (planned.action != ContainerAction::LeaveRunning) {
        keep("container", planned.wanted->unit, planned.before);
      }
    }
  }
  // Direct mode runs every container again.
  const bool changes = desired.mode == Mode::Units
                           ? !journal.units.empty()
                           : !plan.containers.empty() || plan.podAction == PodAction::Create;
  if (!changes) return std::nullopt;
  if (base::Status saved = journal.Save(); !saved) {
    run.logger.Info("Warning: cannot record the run's intent: " + saved.error() +
                    "; if this run is killed, the next cannot undo it");
    return std::nullopt;
  }
  return journal;
}

// What the last good revision had and the document dropped: with --prune
// removed once everything new runs, else told once.
base::Status Prune(const Run& run, const CreateOptions& options, const Desired& desired,
                   Store& store, LeftOver& remaining) {
  const std::string& name = store.name();
  const LeftOver left = LeftBehind(store, desired, run.logger);
  if (left.empty()) return {};
  const bool direct = desired.mode == Mode::Direct;
  if (!options.prune) {
    remaining = left;
    std::string what;
    for (const auto& c : left.containers)
      what += (what.empty() ? "container " : ", container ") + c;
    if (!left.pod.empty()) what += (what.empty() ? "pod " : ", pod ") + left.pod;
    run.logger.Info("Left from revision " + std::to_string(left.revision) + " of " + name + ": " +
                    what + "; create --prune removes them");
    return {};
  }
  run.report.Step("prune");
  for (const auto& c : left.containers) {
    run.report.Pruned("container", c, left.revision, name);
    TRY(DeleteContainers(run, c, direct));
  }
  if (!left.pod.empty()) {
    run.report.Pruned("pod", left.pod, left.revision, name);
    TRY(DeletePod(run, left.pod, direct));
  }
  return {};
}

// A run that changed something becomes a revision of its deployment; a
// deployment without a usable name or a store that cannot take it is told,
// and the run's outcome stays its own.
void Record(const Run& run, const CreateOptions& options, const Desired& desired,
            const std::string& result, const LeftOver& left, std::optional<Store>& store) {
  if (options.dryRun || !options.changed || !options.changed()) return;
  if (!store) {
    run.logger.Info("Warning: " + DeploymentName(options.name, options.config).error() +
                    "; the run is not recorded");
    return;
  }
  Revision revision = RevisionOf(run.host, desired, desired.text);
  revision.result = result;
  revision.rollbackTo = options.rollbackTo;
  revision.leftPod = left.pod;
  revision.leftContainers = left.containers;
  const base::Expected<unsigned> saved = store->Append(std::move(revision), options.historyMax);
  if (!saved) {
    run.logger.Info("Warning: " + saved.error());
    return;
  }
  run.report.Recorded(store->name(), *saved);
}

// After the plan is carried out (done: how it went): with --rollback what
// was kept aside goes or comes back, then the prune, then the revision.
base::Status Conclude(const Run& run, const CreateOptions& options, const Desired& desired,
                      base::Status done, Previous previous, Deployer& deployer,
                      std::optional<Store>& store, std::optional<RunJournal>& journal) {
  std::string result = done ? "ok" : "failed";
  // An undo that could not put everything back is finished by the next run
  // with --rollback, from the journal left in place.
  bool undone = true;
  if (previous == Previous::KeepAside) {
    // A signal during the last step still undoes the run.
    if (done) done = Interrupted();
    if (done) {
      if (journal && journal->mode == "direct") {
        journal->discarding = true;
        (void)journal->Save();
      }
      done = deployer.Discard();
    } else {
      done = deployer.Undo(desired.PodName(), done.failure());
      undone = done.error().find("(rollback incomplete: ") == std::string::npos;
      if (undone) result = "rolled back";
    }
  }
  if (journal && undone) journal->Remove();
  LeftOver remaining;
  if (done && store) done = Prune(run, options, desired, *store, remaining);
  // A prune that failed is tried again by the next run with --prune.
  if (!done && result == "ok") result = "failed";
  Record(run, options, desired, result, remaining, store);
  return done;
}

}  // namespace

void TellLeftRunning(const Run& run, const quadlet::PlannedUnit& unit) {
  run.logger.Info(unit.name + " unchanged, left running");
  run.report.LeftRunning(unit);
}

base::Status Interrupted() {
  const int sig = base::PendingSignal();
  if (sig == 0 || !base::SignalsDeferred()) return {};
  return base::Error{"Stopped by " + base::SignalName(sig)};
}

base::Status CreateWalk(const Run& outer, const CreateOptions& options, bool withoutSystemd) {
  // The run's own: its journal joins it once the intent is written.
  Run run{outer.logger, outer.host, outer.report};
  run.report.Step("load");
  TRY_ASSIGN(config::SecretValues values, LoadSecretValues(options));
  const base::Expected<std::string> name = DeploymentName(options.name, options.config);
  TRY(FinishEarlierRun(run, options, name));
  TRY_ASSIGN(config::Document document, LoadDocument(options.config, run.logger));
  TRY_ASSIGN(base::StringList commands, config::ReadInitCommands(document));
  run.report.Step("init");
  for (const auto& command : commands) {
    TRY(ExecuteInitCommand(run, command));
  }
  run.report.Step("load");
  TRY_ASSIGN(std::string text, ReadAfterInit(options.config, document));
  TRY_ASSIGN(config::PodDefinition pod, config::ReadPodDefinition(document));

  if (withoutSystemd && options.startTogether) {
    run.logger.Debug("--start-together has no services to start in direct mode; ignored");
  }
  Selection selection(options.ignore, options.update);
  selection.pinned = options.pinned;
  run.report.Step("checks");
  // Every container is read and those that this run handles checked, and the
  // pod, before the pod or any container is acted on: a document that fails a
  // check changes nothing.
  TRY_ASSIGN(Desired desired,
             BuildDesired(document, pod, text, withoutSystemd ? Mode::Direct : Mode::Units,
                          selection, NotifyHealthyOf(run.host)));
  const Previous previous = options.rollback ? Previous::KeepAside : Previous::Remove;
  const std::unique_ptr<Deployer> deployer =
      withoutSystemd
          ? DirectDeployer(run, previous, options.waitTimeout)
          : UnitDeployer(run, options.keepUnchanged ? Unchanged::LeaveRunning : Unchanged::Replace,
                         options.startTogether ? Starts::Together : Starts::OneByOne, previous,
                         options.waitTimeout);
  const base::StringList secrets = SecretsOf(desired, true);
  TRY(CheckSecretsCanBeHad(run, secrets, values));
  TRY(deployer->Verdict(desired));
  run.report.Step("secrets");
  TRY_ASSIGN(std::set<std::string> replaced, SettleSecrets(run, desired, secrets, values));
  run.report.Step("plan");
  std::optional<Store> store = OpenStore(run, options, name);
  if (store) {
    run.report.Recorded(store->name(), 0);
    TellOwnedElsewhere(run, desired, *store);
  }
  TRY_ASSIGN(Plan plan,
             deployer->Decide(desired, replaced, !options.update.empty(),
                              store ? store->LastGood(desired.mode, run.logger) : nullptr));

  std::optional<RunJournal> journal = WriteIntent(run, options, name, desired, plan);
  if (journal) run.journal = &*journal;
  const base::Status done = PutInPlace(run, desired, plan, selection, options, *deployer);
  return Conclude(run, options, desired, done, previous, *deployer, store, journal);
}

}  // namespace marvik::deploy
