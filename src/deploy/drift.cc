// status: the document read as create reads it, then the host read in one
// go per kind of thing (services, containers, images, the pod), then each
// row judged against the document.
#include "deploy/drift.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "base/diff.h"
#include "base/words.h"
#include "config/definitions.h"
#include "config/document.h"
#include "deploy/journal.h"
#include "deploy/revisions.h"
#include "quadlet/paths.h"
#include "quadlet/unit_files.h"

namespace marvik::deploy::drift {
namespace {

using podman::Binding;
using podman::Container;

// As create reads the document, without running its init commands: the same
// errors, in the same order, with the same lines.
base::Expected<Desired> ReadDesired(host::Host& host, const std::string& path, Mode mode,
                                    const log::Logger& logger) {
  TRY_ASSIGN(config::Document document, LoadDocument(path, logger));
  TRY(config::ReadInitCommands(document));
  TRY_ASSIGN(config::PodDefinition pod, config::ReadPodDefinition(document));
  return BuildDesired(document, pod, document.Text(), mode, {}, NotifyHealthyOf(host));
}

// What create would run (every container with an image), in the order of
// the containers' rows.
std::vector<const WantedContainer*> Handled(const Desired& desired) {
  std::vector<const WantedContainer*> handled;
  for (const auto& wanted : desired.containers) {
    if (wanted.handled) handled.push_back(&wanted);
  }
  return handled;
}

// A row for the pod, then one for each container that create would run.
std::vector<Row> RowsOf(const Desired& desired) {
  std::vector<Row> rows;
  if (!desired.PodName().empty()) {
    Row& row = rows.emplace_back();
    row.pod = true;
    row.name = desired.PodName();
    row.unitPath = desired.pod.unit.path;
    row.service = desired.pod.unit.service;
  }
  for (const WantedContainer* wanted : Handled(desired)) {
    Row& row = rows.emplace_back();
    row.name = wanted->definition.name;
    row.unitPath = wanted->unit.path;
    row.service = wanted->unit.service;
    row.image = wanted->definition.image;
  }
  return rows;
}

// The unit's file against the text: same, differs (with the diff) or missing.
base::Status CompareUnit(host::Host& host, Row& row, const quadlet::PlannedUnit& unit) {
  TRY_ASSIGN(quadlet::UnitOnDisk disk, quadlet::CompareUnit(host, unit));
  if (!disk.exists) {
    row.unitState = "missing";
  } else if (disk.unchanged) {
    row.unitState = "same";
  } else {
    row.unitState = "differs";
    row.unitDiff =
        base::UnifiedDiff({unit.path, disk.text}, {unit.path + " (document)", unit.text});
  }
  return {};
}

// The value of NAME in a list of NAME=VALUE, the last one winning as in an
// environment.
std::optional<std::string> ValueIn(const std::vector<std::string>& env, const std::string& name) {
  std::optional<std::string> value;
  for (const auto& item : env) {
    if (item.compare(0, name.size() + 1, name + "=") == 0) value = item.substr(name.size() + 1);
  }
  return value;
}

std::string Publish(const Binding& b) {
  std::string text = b.ip.empty() ? "" : b.ip + ":";
  return text + b.hostPort + ":" + b.containerPort;
}

// What podman run gets of a container's variables, published ports and
// volumes: CONTAINER_NAME, then the document's values, then the joined -e=,
// -p= and -v= words of podmanArgs, which podman takes as well.
struct RunValues {
  base::StringMap env;
  base::StringList ports;
  base::StringList volumes;
};

RunValues ValuesOf(const config::ContainerDefinition& wanted) {
  RunValues values{{{"CONTAINER_NAME", wanted.name}}, wanted.ports, wanted.volumes};
  values.env.insert(values.env.end(), wanted.env.begin(), wanted.env.end());
  for (const auto& word : base::SplitWords(wanted.podmanArgs).words) {
    const std::string flag = word.substr(0, 3);
    const std::string value = word.substr(std::min(word.size(), size_t{3}));
    if (flag == "-e=") {
      const size_t equals = std::min(value.find('='), value.size());
      values.env.emplace_back(value.substr(0, equals),
                              value.substr(std::min(value.size(), equals + 1)));
    } else if (flag == "-p=") {
      values.ports.push_back(value);
    } else if (flag == "-v=") {
      values.volumes.push_back(value);
    }
  }
  return values;
}

// The variables: each one podman run sets, and one that an earlier create
// set and the document no longer has (create sets each one as a label too).
void CompareEnv(const Container& c, const base::StringMap& env,
                std::vector<Difference>& differences) {
  std::set<std::string> names;
  for (const auto& [name, expected] : env) {
    names.insert(name);
    std::optional<std::string> actual = ValueIn(c.env, name);
    if (actual != expected) differences.push_back({"environment", name, expected, actual});
  }
  for (const auto& [name, label] : c.labels) {
    if (names.count(name) > 0 || name == "RUNNING_IN_SYSTEMD") continue;
    if (std::optional<std::string> actual = ValueIn(c.env, name); actual && *actual == label) {
      differences.push_back({"environment", name, std::nullopt, actual});
    }
  }
}

// Each publish matched to a binding; a host port that podman picks matches any.
void ComparePorts(const Container& c, const base::StringList& publishes,
                  std::vector<Difference>& differences) {
  std::vector<Binding> unmatched = c.ports;
  for (const auto& publish : publishes) {
    for (const auto& want : podman::ParsePublish(publish)) {
      auto hit = std::find_if(unmatched.begin(), unmatched.end(), [&](const Binding& have) {
        return have.ip == want.ip && have.containerPort == want.containerPort &&
               (want.hostPort.empty() || have.hostPort == want.hostPort);
      });
      if (hit == unmatched.end()) {
        differences.push_back({"ports", Publish(want), Publish(want), std::nullopt});
      } else {
        unmatched.erase(hit);
      }
    }
  }
  for (const auto& have : unmatched) {
    differences.push_back({"ports", Publish(have), std::nullopt, Publish(have)});
  }
}

// A volume as SOURCE:DESTINATION, its options left out; an anonymous one
// (no source) is not compared.
void CompareVolumes(const Container& c, const base::StringList& volumes,
                    std::vector<Difference>& differences) {
  std::set<std::string> mounts;
  for (const auto& volume : volumes) {
    const size_t colon = volume.find(':');
    if (colon != std::string::npos) mounts.insert(volume.substr(0, volume.find(':', colon + 1)));
  }
  for (const auto& mount : mounts) {
    if (std::find(c.mounts.begin(), c.mounts.end(), mount) == c.mounts.end()) {
      differences.push_back({"volumes", mount, mount, std::nullopt});
    }
  }
  for (const auto& mount : c.mounts) {
    // Volumes that the image declares get a nameless volume of their own.
    const std::string source = mount.substr(0, mount.find(':'));
    const bool anonymous =
        source.size() == 64 && source.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (mounts.count(mount) == 0 && !anonymous) {
      differences.push_back({"volumes", mount, std::nullopt, mount});
    }
  }
}

// Direct mode: what the container runs with against its definition: the
// image, the variables, the ports (in a pod, the pod publishes them) and the
// volumes.
std::vector<Difference> CompareRun(const Container& c, const config::ContainerDefinition& wanted,
                                   bool inPod) {
  std::vector<Difference> differences;
  if (!podman::NamesImage(wanted.image, c.imageName)) {
    differences.push_back({"image", "", wanted.image, c.imageName});
  }
  const RunValues values = ValuesOf(wanted);
  CompareEnv(c, values.env, differences);
  if (!inPod) ComparePorts(c, values.ports, differences);
  CompareVolumes(c, values.volumes, differences);
  return differences;
}

// What of the row differs from the document.
void Judge(Row& row, Mode mode) {
  auto differ = [&](const char* what) { row.drift.emplace_back(what); };
  if (mode == Mode::Units) {
    if (row.unitState != "same") differ("unit");
    if (row.properties["NeedDaemonReload"] == "yes") differ("reload");
    if (row.properties["LoadState"] != "loaded" || row.properties["ActiveState"] != "active") {
      differ("service");
    }
  }
  if (row.pod) {
    if (!row.podState || *row.podState != "Running") differ("pod");
    return;
  }
  if (!row.container || row.container->status != "running") differ("container");
  if (Health(row) == "unhealthy") differ("health");
  if (row.imageState == "newer image available locally" || row.imageState == "not found locally") {
    differ("image");
  }
  if (!row.differences.empty()) differ("config");
  if (!row.mountsChanged.empty()) differ("mounts");
}

bool IsUnit(const std::string& file) {
  auto ends = [&](const std::string& suffix) {
    return file.size() > suffix.size() &&
           file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends(".container") || ends(".pod");
}

// Units in the quadlet root and the pod's folder that the document does not name.
std::vector<std::string> OtherUnits(host::Host& host, const Desired& desired) {
  const std::string& pod = desired.PodName();
  std::set<std::string> named;
  for (const auto& wanted : desired.containers) {
    named.insert(quadlet::ContainerUnitPath(wanted.definition, pod));
  }
  if (!pod.empty()) named.insert(quadlet::PodUnitPath(pod));
  std::vector<std::string> folders = {quadlet::QuadletRoot()};
  if (!pod.empty()) folders.push_back(quadlet::UserPodFolder(pod).path);
  std::vector<std::string> others;
  for (const auto& folder : folders) {
    std::vector<std::string> files = host.FilesIn(folder);
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      const std::string path = folder + "/" + file;
      if (IsUnit(file) && named.count(path) == 0) others.push_back(path);
    }
  }
  return others;
}

// The units beside the document's that the deployment's last good revision
// ran: what create --prune would remove.
std::map<std::string, std::string> LeftOverUnits(const Desired& desired,
                                                 const std::vector<std::string>& others,
                                                 const Store& store) {
  std::map<std::string, std::string> left;
  if (others.empty()) return left;
  const LeftOver over = LeftBehind(store, desired);
  const std::string said =
      "left from revision " + std::to_string(over.revision) + " of " + store.name();
  for (const auto& path : others) {
    const std::string file = path.substr(path.rfind('/') + 1);
    for (const auto& c : over.containers) {
      if (file == c + ".container") left[path] = said;
    }
    if (!over.pod.empty() && file == over.pod + ".pod") left[path] = said;
  }
  return left;
}

// What the store tells of the deployment: its revisions, a run that did
// not finish, and each container whose mounted files changed since the last
// good revision.
void ReadDeployment(const Desired& desired, const Store& store, const log::Logger& logger,
                    Report& report) {
  report.deployment = store.name();
  if (!store.revisions().empty()) report.newest = store.revisions().back().number;
  if (const std::optional<RunJournal> journal =
          RunJournal::Find(StateFolder(), store.name(), logger, true)) {
    report.unfinished = journal->Unfinished();
    logger.Info("Warning: " + report.unfinished +
                "; create --rollback or marvik rollback undoes it first");
  }
  const Revision* last = LastGood(store, desired.mode);
  if (last == nullptr) return;
  report.revision = last->number;
  const std::vector<const WantedContainer*> handled = Handled(desired);
  const size_t first = report.rows.size() - handled.size();
  for (size_t i = first; i < report.rows.size(); ++i) {
    const std::string path = ChangedMount(*last, handled[i - first]->definition);
    if (path.empty()) continue;
    report.rows[i].mountsChanged =
        "mounted file changed since revision " + std::to_string(last->number) + ": " + path;
  }
}

// Units mode: each row's unit against its file, then every service as the
// user manager has it, in one call.
base::Status ReadUnits(host::Host& host, const Desired& desired, Report& report) {
  const std::vector<const WantedContainer*> handled = Handled(desired);
  const size_t first = report.rows.size() - handled.size();
  std::vector<std::string> services;
  for (size_t i = 0; i < report.rows.size(); ++i) {
    Row& row = report.rows[i];
    const quadlet::PlannedUnit& unit = i < first ? desired.pod.unit : handled[i - first]->unit;
    TRY(CompareUnit(host, row, unit));
    services.push_back(row.service);
  }
  if (services.empty()) return {};
  TRY_ASSIGN(auto properties,
             quadlet::ParseServiceProperties(host.ServiceProperties(services), services));
  for (Row& row : report.rows) row.properties = properties.at(row.service);
  return {};
}

// The containers as podman has them, in one call, then the images they were
// made from, in another.
base::Status ReadContainers(host::Host& host, const Desired& desired, Report& report) {
  const std::vector<const WantedContainer*> handled = Handled(desired);
  if (handled.empty()) return {};
  const size_t first = report.rows.size() - handled.size();
  std::vector<std::string> names;
  names.reserve(handled.size());
  for (const WantedContainer* wanted : handled) names.push_back(wanted->definition.name);
  TRY_ASSIGN(auto containers, podman::ParseContainers(host.InspectContainers(names)));
  // A container's image is looked up by the name it was made from: what
  // that name points to now is what a new container would run.
  std::vector<std::string> images;
  for (size_t i = first; i < report.rows.size(); ++i) {
    Row& row = report.rows[i];
    auto found = containers.find(row.name);
    if (found != containers.end()) {
      row.container = found->second;
      if (!found->second.imageName.empty()) row.image = found->second.imageName;
    }
    if (std::find(images.begin(), images.end(), row.image) == images.end()) {
      images.push_back(row.image);
    }
  }
  TRY_ASSIGN(auto ids, podman::ParseImages(host.InspectImages(images), images));
  for (size_t i = first; i < report.rows.size(); ++i) {
    Row& row = report.rows[i];
    auto id = ids.find(row.image);
    if (id != ids.end()) row.localImageId = id->second;
    if (!row.container) continue;
    row.imageState = row.localImageId.empty()                     ? "not found locally"
                     : row.localImageId == row.container->imageId ? "current"
                                                                  : "newer image available locally";
    if (desired.mode == Mode::Direct) {
      row.differences =
          CompareRun(*row.container, handled[i - first]->definition, !desired.PodName().empty());
    }
  }
  return {};
}

}  // namespace

std::string Health(const Row& row) {
  if (row.pod || !row.container) return "";
  const std::string& status = row.container->health;
  // Anything else podman may write is no verdict of a check.
  return status == "healthy" || status == "unhealthy" || status == "starting" ? status : "none";
}

bool Report::InSync() const {
  return std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.drift.empty(); });
}

base::Expected<Report> Read(host::Host& host, const log::Logger& logger, const std::string& config,
                            Mode mode, const std::string& name) {
  TRY_ASSIGN(Desired desired, ReadDesired(host, config, mode, logger));
  Report report;
  report.config = config;
  report.mode = mode;
  report.rows = RowsOf(desired);
  std::optional<Store> store;
  if (const base::Expected<std::string> deployment = DeploymentName(name, config)) {
    if (base::Expected<Store> opened = Store::Open(StateFolder(), *deployment, logger, true)) {
      store = std::move(*opened);
    }
  }
  if (store) ReadDeployment(desired, *store, logger, report);
  if (mode == Mode::Units) {
    TRY(ReadUnits(host, desired, report));
    report.notInDocument = OtherUnits(host, desired);
    if (store) report.leftOver = LeftOverUnits(desired, report.notInDocument, *store);
  }
  if (const std::string& pod = desired.PodName(); !pod.empty()) {
    TRY_ASSIGN(std::optional<std::string> state, podman::ParsePod(host.InspectPod(pod)));
    report.rows.front().podState = state;
  }
  TRY(ReadContainers(host, desired, report));
  for (Row& row : report.rows) Judge(row, mode);
  return report;
}

}  // namespace marvik::deploy::drift
