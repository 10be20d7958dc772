#include "deploy/revisions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/files.h"
#include "base/settings.h"
#include "config/names.h"
#include "podman/inspect.h"

namespace marvik::deploy {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kFormat = "1";
// A folder is hashed by content up to these bounds, else by its listing.
constexpr size_t kMaxEntries = 2000;
constexpr uintmax_t kMaxBytes = 64u << 20;

std::string FileHash(const std::string& path) {
  std::string content, error;
  bool missing = false;
  if (!base::ReadWholeFile(path, content, missing, error)) return "";
  return base::Hex(base::Sha256(content));
}

// Names, sizes and, when small enough, contents of everything below folder,
// in name order; by listing alone when it is larger than the bounds.
std::string FolderHash(const fs::path& folder) {
  std::vector<fs::path> entries;
  uintmax_t bytes = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end;
       !error && it != end; it.increment(error)) {
    if (entries.size() >= kMaxEntries) break;
    entries.push_back(it->path());
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) bytes += it->file_size(sizeError);
  }
  if (error) return "";
  std::sort(entries.begin(), entries.end());
  const bool byContent = entries.size() < kMaxEntries && bytes <= kMaxBytes;
  std::string listing = byContent ? "content\n" : "listing\n";
  for (const auto& entry : entries) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return "";
    listing += fs::relative(entry, folder).string() + "\t" + std::to_string(st.st_mode) + "\t" +
               std::to_string(st.st_size);
    if (!byContent) {
      listing +=
          "\t" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    } else if (S_ISREG(st.st_mode)) {
      listing += "\t" + FileHash(entry.string());
    }
    listing += "\n";
  }
  return base::Hex(base::Sha256(listing));
}

// The host paths that volumes bind-mount: an entry whose source is absolute.
base::StringList BindSources(const base::StringList& volumes) {
  base::StringList sources;
  for (const auto& volume : volumes) {
    const std::string source = volume.substr(0, volume.find(':'));
    if (!source.empty() && source[0] == '/') sources.push_back(source);
  }
  return sources;
}

json ContainerJson(const RecordedContainer& c) {
  json mounts = json::array();
  for (const auto& [path, hash] : c.mounts) mounts.push_back({{"path", path}, {"hash", hash}});
  return {{"name", c.name},      {"unit", c.unit},        {"run_arguments", c.runArguments},
          {"image", c.image},    {"image_id", c.imageId}, {"mounts", mounts},
          {"secrets", c.secrets}};
}

RecordedContainer ContainerOf(const json& j) {
  RecordedContainer c;
  c.name = j.at("name").get<std::string>();
  c.unit = j.value("unit", "");
  c.runArguments = j.value("run_arguments", std::vector<std::string>{});
  c.image = j.value("image", "");
  c.imageId = j.value("image_id", "");
  for (const auto& m : j.value("mounts", json::array())) {
    c.mounts.emplace_back(m.at("path").get<std::string>(), m.at("hash").get<std::string>());
  }
  c.secrets = j.value("secrets", base::StringList{});
  return c;
}

json RevisionJson(const Revision& r) {
  json containers = json::array();
  for (const auto& c : r.containers) containers.push_back(ContainerJson(c));
  return {{"number", r.number},
          {"time", r.time},
          {"marvik_version", r.version},
          {"mode", r.mode},
          {"document_sha256", r.documentSha256},
          {"document", r.document},
          {"result", r.result},
          {"rollback_to", r.rollbackTo == 0 ? json(nullptr) : json(r.rollbackTo)},
          {"pod",
           r.pod.empty()
               ? json(nullptr)
               : json{{"name", r.pod}, {"unit", r.podUnit}, {"create_arguments", r.podArguments}}},
          {"containers", containers},
          {"left", {{"pod", r.leftPod}, {"containers", r.leftContainers}}}};
}

Revision RevisionFrom(const json& j) {
  Revision r;
  r.number = j.at("number").get<unsigned>();
  r.time = j.value("time", "");
  r.version = j.value("marvik_version", "");
  r.mode = j.value("mode", "");
  r.documentSha256 = j.value("document_sha256", "");
  r.document = j.value("document", "");
  r.result = j.value("result", "");
  if (const json& to = j.value("rollback_to", json()); to.is_number_unsigned()) {
    r.rollbackTo = to.get<unsigned>();
  }
  if (const json& pod = j.at("pod"); pod.is_object()) {
    r.pod = pod.at("name").get<std::string>();
    r.podUnit = pod.value("unit", "");
    r.podArguments = pod.value("create_arguments", std::vector<std::string>{});
  }
  for (const auto& c : j.at("containers")) r.containers.push_back(ContainerOf(c));
  if (const json& left = j.value("left", json::object()); left.is_object()) {
    r.leftPod = left.value("pod", "");
    r.leftContainers = left.value("containers", base::StringList{});
  }
  return r;
}

std::string DeploymentFile(const std::string& folder, const std::string& name) {
  return folder + "/deployments/" + name + ".json";
}

// The file moved to a free name beside it, which the warning names.
void MoveAside(const std::string& path, const std::string& why, const log::Logger& logger) {
  std::string aside = path + ".damaged";
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) {
    aside = path + ".damaged." + std::to_string(n);
  }
  if (std::rename(path.c_str(), aside.c_str()) != 0) {
    logger.Info("Warning: the revision store " + path + " cannot be read (" + why +
                ") nor moved aside: " + std::strerror(errno) + "; its history is not used");
    return;
  }
  logger.Info("Warning: the revision store " + path + " cannot be read (" + why +
              "); it was moved to " + aside + " and a new history begins");
}

// A store that cannot be read: moved aside, or for a reader that changes
// nothing only told.
void SetAside(const std::string& path, const std::string& why, const log::Logger& logger,
              bool readOnly) {
  if (!readOnly) {
    MoveAside(path, why, logger);
    return;
  }
  logger.Info("Warning: the revision store " + path + " cannot be read (" + why +
              "); its history is not used");
}

}  // namespace

std::string NowUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  (void)gmtime_r(&now, &utc);
  char buffer[32];
  (void)std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') return std::string(state) + "/marvik";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/state/marvik";
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): each is named at its call.
base::Expected<std::string> DeploymentName(const std::string& name, const std::string& config) {
  std::string chosen = name;
  if (chosen.empty()) {
    chosen = fs::path(config).filename().string();
    if (const size_t dot = chosen.rfind('.'); dot != std::string::npos && dot > 0) {
      chosen.erase(dot);
    }
  }
  if (base::Status valid = config::CheckName(config::NameKind::Container, chosen); !valid) {
    return base::Error{"The deployment name \"" + chosen +
                       "\" cannot be used: give one with --name (letters, digits, '_', '.', "
                       "'-')"};
  }
  return chosen;
}

base::Expected<Store> Store::Open(const std::string& folder, const std::string& name,
                                  const log::Logger& logger, bool readOnly) {
  Store store;
  store.name_ = name;
  store.path_ = DeploymentFile(folder, name);
  std::string content, error;
  bool missing = false;
  if (!base::ReadWholeFile(store.path_, content, missing, error)) {
    if (missing) return store;
    SetAside(store.path_, error, logger, readOnly);
    return store;
  }
  try {
    const json j = json::parse(content);
    if (j.at("format_version").get<std::string>() != kFormat) {
      throw std::runtime_error("format " + j.at("format_version").get<std::string>());
    }
    for (const auto& r : j.at("revisions")) store.revisions_.push_back(RevisionFrom(r));
  } catch (const std::exception& e) {
    store.revisions_.clear();
    SetAside(store.path_, std::string("not a revision store: ") + e.what(), logger, readOnly);
  }
  return store;
}

base::Expected<unsigned> Store::Append(Revision revision, unsigned historyMax) {
  revision.number = revisions_.empty() ? 1 : revisions_.back().number + 1;
  revisions_.push_back(std::move(revision));
  const size_t keep = std::max(1u, historyMax);
  if (revisions_.size() > keep) {
    revisions_.erase(revisions_.begin(), revisions_.end() - static_cast<long>(keep));
  }
  json all = json::array();
  for (const auto& r : revisions_) all.push_back(RevisionJson(r));
  const json j = {{"format_version", kFormat}, {"name", name_}, {"revisions", all}};
  std::string error;
  const std::string folder = fs::path(path_).parent_path().string();
  const std::string top = fs::path(folder).parent_path().string();
  if (!base::MakeDirs(folder, 0700, error)) {
    return base::Error{"Cannot record the revision: " + error};
  }
  // The state folder holds documents with their values: the account's alone.
  (void)::chmod(top.c_str(), 0700);
  (void)::chmod(folder.c_str(), 0700);
  if (!base::WriteFileAtomic(path_, j.dump(2, ' ', false, json::error_handler_t::replace) + "\n",
                             0600, error)) {
    return base::Error{"Cannot record the revision: " + error};
  }
  return revisions_.back().number;
}

base::StringList Changes(const Revision* before, const Revision& revision) {
  base::StringList changes;
  if (!revision.pod.empty() && (before == nullptr || before->pod != revision.pod)) {
    changes.push_back("+" + revision.pod);
  } else if (!revision.pod.empty() && (before->podUnit != revision.podUnit ||
                                       before->podArguments != revision.podArguments)) {
    changes.push_back(revision.pod);
  }
  auto find = [](const Revision* r, const std::string& name) -> const RecordedContainer* {
    if (r == nullptr) return nullptr;
    for (const auto& c : r->containers) {
      if (c.name == name) return &c;
    }
    return nullptr;
  };
  for (const auto& c : revision.containers) {
    const RecordedContainer* old = find(before, c.name);
    if (old == nullptr) {
      changes.push_back("+" + c.name);
    } else if (old->unit != c.unit || old->runArguments != c.runArguments ||
               old->imageId != c.imageId || old->mounts != c.mounts) {
      changes.push_back(c.name);
    }
  }
  if (before == nullptr) return changes;
  if (!before->pod.empty() && before->pod != revision.pod) changes.push_back("-" + before->pod);
  for (const auto& c : before->containers) {
    if (find(&revision, c.name) == nullptr) changes.push_back("-" + c.name);
  }
  return changes;
}

const Revision* LastGood(const Store& store, Mode mode) {
  const std::string name = mode == Mode::Units ? "systemd" : "direct";
  const auto& all = store.revisions();
  for (auto r = all.rbegin(); r != all.rend(); ++r) {
    if (r->result == "ok" && r->mode == name) return &*r;
  }
  return nullptr;
}

LeftOver LeftBehind(const Store& store, const Desired& desired) {
  LeftOver left;
  const Revision* last = LastGood(store, desired.mode);
  if (last == nullptr) return left;
  left.revision = last->number;
  for (const std::string* pod : {&last->pod, &last->leftPod}) {
    if (left.pod.empty() && !pod->empty() && *pod != desired.PodName()) left.pod = *pod;
  }
  const base::StringList names = desired.Names();
  auto add = [&](const std::string& name) {
    const bool named = std::find(names.begin(), names.end(), name) != names.end();
    const bool listed =
        std::find(left.containers.begin(), left.containers.end(), name) != left.containers.end();
    if (!named && !listed) left.containers.push_back(name);
  };
  for (const auto& c : last->containers) add(c.name);
  for (const auto& c : last->leftContainers) add(c);
  return left;
}

std::map<std::string, std::string> OwnedElsewhere(const Store& mine, const base::StringList& names,
                                                  Mode mode, const log::Logger& logger) {
  const std::string folder = StateFolder();
  const std::string& deployment = mine.name();
  std::map<std::string, std::string> owners;
  std::error_code error;
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(folder + "/deployments", error)) {
    const fs::path& path = entry.path();
    if (path.extension() == ".json" && path.stem() != deployment) others.push_back(path.stem());
  }
  std::sort(others.begin(), others.end());
  const std::string wanted = mode == Mode::Units ? "systemd" : "direct";
  for (const auto& other : others) {
    const base::Expected<Store> store = Store::Open(folder, other, logger, true);
    if (!store || store->revisions().empty()) continue;
    const Revision& last = store->revisions().back();
    if (last.mode != wanted) continue;
    for (const auto& c : last.containers) {
      if (std::find(names.begin(), names.end(), c.name) != names.end()) {
        owners.emplace(c.name,
                       "deployment " + other + " (revision " + std::to_string(last.number) + ")");
      }
    }
  }
  return owners;
}

std::string ChangedMount(const Revision& last, const config::ContainerDefinition& c) {
  for (const auto& recorded : last.containers) {
    if (recorded.name != c.name) continue;
    for (const auto& [path, hash] : recorded.mounts) {
      const bool mounted = std::any_of(c.volumes.begin(), c.volumes.end(), [&](const auto& v) {
        return v.substr(0, v.find(':')) == path;
      });
      if (mounted && HashOfPath(path) != hash) return path;
    }
  }
  return "";
}

std::string HashOfPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  if (S_ISDIR(st.st_mode)) return FolderHash(path);
  if (S_ISREG(st.st_mode)) return FileHash(path);
  return "";
}

Revision RevisionOf(host::Host& host, const Desired& desired, const std::string& document) {
  Revision r;
  r.time = NowUtc();
  r.version = std::string(base::settings::Version);
  r.mode = desired.mode == Mode::Units ? "systemd" : "direct";
  r.documentSha256 = base::Hex(base::Sha256(document));
  r.document = document;
  r.pod = desired.PodName();
  r.podUnit = desired.pod.unit.text;
  r.podArguments = desired.pod.createArguments;
  std::vector<std::string> images;
  for (const auto& wanted : desired.containers) {
    const std::string& image = wanted.definition.image;
    if (wanted.handled && std::find(images.begin(), images.end(), image) == images.end()) {
      images.push_back(image);
    }
  }
  std::map<std::string, std::string> ids;
  if (!images.empty()) {
    if (auto parsed = podman::ParseImages(host.InspectImages(images), images)) ids = *parsed;
  }
  for (const auto& wanted : desired.containers) {
    if (!wanted.handled) continue;
    const config::ContainerDefinition& c = wanted.definition;
    RecordedContainer recorded{c.name, wanted.unit.text, wanted.runArguments, c.image, ids[c.image],
                               {},     c.secrets};
    for (const auto& source : BindSources(c.volumes)) {
      recorded.mounts.emplace_back(source, HashOfPath(source));
    }
    r.containers.push_back(std::move(recorded));
  }
  return r;
}

}  // namespace marvik::deploy
