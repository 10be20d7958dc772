/*
 * Keeps the history of deployments on disk and answers questions from it. A store is an index
 * file, which Open reads, and a file for each revision, which Load reads when asked and keeps in
 * memory. RevisionOf describes a run with its image IDs and the hashes of its mounted paths;
 * Append numbers that record, writes it and drops the oldest ones. The other functions compare:
 * Changes takes two revisions, ChangedMount a revision and the host, LeftBehind and OwnedElsewhere
 * recorded names and wanted ones. An index that cannot be read does not stop a run; it counts as
 * no history.
 */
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

// 1: every revision whole in NAME.json (read, never written); 2: an index.
constexpr const char* kWholeFormat = "1";
constexpr const char* kFormat = "2";
// A folder is hashed by content up to these bounds, else by its listing.
constexpr size_t kMaxEntries = 2000;
// 64 << 20 is 67,108,864 bytes, or 64 MiB, summed over the regular files of the folder.
constexpr uintmax_t kMaxBytes = 64u << 20;

// Returns "" when the file cannot be read. An empty file still has a real digest, so the two are
// told apart.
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
  // The error_code forms report a failure instead of throwing. An error on the way ends the loop,
  // and the folder then gets "" as its hash.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end;
       !error && it != end; it.increment(error)) {
    if (entries.size() >= kMaxEntries) break;
    entries.push_back(it->path());
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) bytes += it->file_size(sizeError);
  }
  if (error) return "";
  // Directory order is not specified, so without the sort the same folder could hash differently
  // on two runs.
  std::sort(entries.begin(), entries.end());
  // The loop stops at 2000 entries, so 1999 can still go by content while 2000 go by listing.
  // Exactly 64 MiB is still within the bound.
  const bool byContent = entries.size() < kMaxEntries && bytes <= kMaxBytes;
  // This first line is hashed too and keeps the two kinds apart, so a folder that crosses a bound
  // counts as changed.
  std::string listing = byContent ? "content\n" : "listing\n";
  for (const auto& entry : entries) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return "";
    listing += fs::relative(entry, folder).string() + "\t" + std::to_string(st.st_mode) + "\t" +
               std::to_string(st.st_size);
    // Without contents, the modification time stands in for them: touching a file changes the hash
    // of a large folder, but not of one hashed by content.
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
  // "/srv/data:/data:Z" gives "/srv/data"; "cache:/var/cache" has the source "cache", a named
  // volume, and is left out.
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

// A missing name, or a mount without path or hash, throws; other absent fields become empty. Open
// and Load catch the exception.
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

// The keys must match those that RevisionFrom and ReadHeader look up. A rollbackTo of 0 and an
// empty pod name are written as null, which the readers take for none.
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

// What a revision's file and its index entry both hold.
template <typename Record>
void ReadHeader(const json& j, Record& r) {
  r.number = j.at("number").get<unsigned>();
  r.time = j.value("time", "");
  r.version = j.value("marvik_version", "");
  r.mode = j.value("mode", "");
  r.documentSha256 = j.value("document_sha256", "");
  r.result = j.value("result", "");
  if (const json& to = j.value("rollback_to", json()); to.is_number_unsigned()) {
    r.rollbackTo = to.get<unsigned>();
  }
}

Revision RevisionFrom(const json& j) {
  Revision r;
  ReadHeader(j, r);
  r.document = j.value("document", "");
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

json EntryJson(const RevisionEntry& e) {
  return {{"number", e.number},
          {"time", e.time},
          {"marvik_version", e.version},
          {"mode", e.mode},
          {"document_sha256", e.documentSha256},
          {"result", e.result},
          {"rollback_to", e.rollbackTo == 0 ? json(nullptr) : json(e.rollbackTo)},
          {"changed", e.changed},
          {"containers", e.containers}};
}

RevisionEntry EntryFrom(const json& j) {
  RevisionEntry e;
  ReadHeader(j, e);
  e.changed = j.value("changed", base::StringList{});
  e.containers = j.value("containers", base::StringList{});
  return e;
}

RevisionEntry EntryOf(const Revision& r, const Revision* before) {
  RevisionEntry e{r.number, r.time,       r.version,          r.mode, r.documentSha256,
                  r.result, r.rollbackTo, Changes(before, r), {}};
  for (const auto& c : r.containers) e.containers.push_back(c.name);
  return e;
}

std::string DeploymentFile(const std::string& folder, const std::string& name) {
  return folder + "/deployments/" + name + ".json";
}

// For deployment shop, revision 3 lies in deployments/shop.revisions/3.json, beside the index
// deployments/shop.json.
std::string RevisionFile(const std::string& folder, const std::string& name, unsigned number) {
  return folder + "/deployments/" + name + ".revisions/" + std::to_string(number) + ".json";
}

base::Status WritePrivate(const std::string& top, const std::string& path, const json& j) {
  // Text that is not valid UTF-8 is written with replacement characters; the library's default
  // handler would throw instead.
  const base::Status written =
      WriteStateFile(top, path, j.dump(1, ' ', false, json::error_handler_t::replace) + "\n");
  if (!written) return base::Error{"Cannot record the revision: " + written.error()};
  return {};
}

// The index moved to a free name beside it, which the warning names, and
// the revisions it named along with it.
void MoveAside(const std::string& path, const std::string& why, const log::Logger& logger) {
  std::string suffix = ".damaged";
  // Tries .damaged, then .damaged.2, .damaged.3 and so on until a name is free, so an index set
  // aside earlier is not overwritten.
  for (int n = 2; ::access((path + suffix).c_str(), F_OK) == 0; ++n) {
    suffix = ".damaged." + std::to_string(n);
  }
  const std::string aside = path + suffix;
  if (std::rename(path.c_str(), aside.c_str()) != 0) {
    logger.Info("Warning: the revision store " + path + " cannot be read (" + why +
                ") nor moved aside: " + std::strerror(errno) + "; its history is not used");
    return;
  }
  // Takes off the five characters of ".json", so shop.json leads to shop.revisions. The folder
  // gets the same suffix as the index. It has to go because the new history starts at 1 again and
  // would write over its files.
  const std::string revisions = path.substr(0, path.size() - 5) + ".revisions";
  if (::access(revisions.c_str(), F_OK) == 0) {
    (void)std::rename(revisions.c_str(), (revisions + suffix).c_str());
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

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): each is named at its call.
base::Status WriteStateFile(const std::string& top, const std::string& path,
                            const std::string& content) {
  std::string error;
  const fs::path folder = fs::path(path).parent_path();
  if (!base::MakeDirs(folder.string(), 0700, error)) return base::Error{error};
  // Climbs from the file's folder to top and sets each to 0700, which also narrows folders that
  // were there with a wider mode. The prefix test ends the climb if the path does not lie below
  // top.
  for (fs::path f = folder; f.string().rfind(top, 0) == 0; f = f.parent_path()) {
    (void)::chmod(f.c_str(), 0700);
    if (f == top) break;
  }
  if (!base::WriteFileAtomic(path, content, 0600, error)) return base::Error{error};
  return {};
}

// A relative XDG_STATE_HOME is ignored, as the XDG base directory specification asks, and HOME is
// used.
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
    // "/etc/shop.prod.yaml" gives "shop.prod": just the last extension goes. A dot at position 0
    // does not start one, so ".shop" stays whole.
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

// A missing index gives an empty store without a warning; an unreadable or malformed one gives an
// empty store after SetAside. With readOnly the damaged files stay where they are, which suits a
// caller that looks into another deployment's store.
base::Expected<Store> Store::Open(const std::string& folder, const std::string& name,
                                  const log::Logger& logger, bool readOnly) {
  Store store;
  store.name_ = name;
  store.folder_ = folder;
  const std::string path = DeploymentFile(folder, name);
  std::string content, error;
  bool missing = false;
  if (!base::ReadWholeFile(path, content, missing, error)) {
    if (missing) return store;
    SetAside(path, error, logger, readOnly);
    return store;
  }
  try {
    const json j = json::parse(content);
    const std::string format = j.at("format_version").get<std::string>();
    if (format == kWholeFormat) {
      store.whole_ = true;
      const Revision* before = nullptr;
      for (const auto& r : j.at("revisions")) {
        Revision revision = RevisionFrom(r);
        // Copied first, because revision is moved from in the same call that needs the number.
        const unsigned number = revision.number;
        store.entries_.push_back(EntryOf(revision, before));
        before = &store.loaded_.emplace(number, std::move(revision)).first->second;
      }
    } else if (format == kFormat) {
      for (const auto& e : j.at("revisions")) store.entries_.push_back(EntryFrom(e));
    } else {
      throw std::runtime_error("format " + format);
    }
  } catch (const std::exception& e) {
    // The exception may come after some entries were read, and a half-read history must not be
    // used.
    store.entries_.clear();
    store.loaded_.clear();
    store.whole_ = false;
    SetAside(path, std::string("not a revision store: ") + e.what(), logger, readOnly);
  }
  return store;
}

// The pointer leads into loaded_: it needs the store alive and ends when Append drops that
// revision. A second call for a loaded number does not read the file again.
base::Expected<const Revision*> Store::Load(unsigned number) {
  if (auto it = loaded_.find(number); it != loaded_.end()) return &it->second;
  const std::string path = RevisionFile(folder_, name_, number);
  std::string content, error;
  bool missing = false;
  if (!base::ReadWholeFile(path, content, missing, error)) {
    return base::Error{"Revision " + std::to_string(number) + " of " + name_ +
                       " cannot be read: " + error};
  }
  try {
    Revision revision = RevisionFrom(json::parse(content));
    if (revision.number != number) throw std::runtime_error("it holds another revision");
    return &loaded_.emplace(number, std::move(revision)).first->second;
  } catch (const std::exception& e) {
    return base::Error{"Revision " + std::to_string(number) + " of " + name_ +
                       " cannot be read: " + path + " is not a revision: " + e.what()};
  }
}

// The newest good revision of this mode decides. If its file cannot be read, the answer is
// nullptr, not the next older good one.
const Revision* Store::LastGood(Mode mode, const log::Logger& logger) {
  const std::string wanted = mode == Mode::Units ? "systemd" : "direct";
  for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
    if (e->result != "ok" || e->mode != wanted) continue;
    const base::Expected<const Revision*> revision = Load(e->number);
    if (revision) return *revision;
    logger.Info("Warning: " + revision.error() + "; it is not used");
    return nullptr;
  }
  return nullptr;
}

// With 4, 5 and 6 stored and a historyMax of 3, the new revision becomes 7, 4 is dropped, and the
// index names 5 to 7. Numbers go on from the newest, so those dropped at the old end are not given
// out again.
base::Expected<unsigned> Store::Append(Revision revision, unsigned historyMax) {
  revision.number = entries_.empty() ? 1 : entries_.back().number + 1;
  const Revision* before = nullptr;
  if (!entries_.empty()) {
    // If the newest revision cannot be loaded, before stays null and the new one is listed as if
    // everything in it were added.
    if (base::Expected<const Revision*> newest = Load(entries_.back().number)) before = *newest;
  }
  entries_.push_back(EntryOf(revision, before));
  const unsigned number = revision.number;
  loaded_.insert_or_assign(number, std::move(revision));
  // A historyMax of 0 still keeps the revision being added.
  const size_t keep = std::max(1u, historyMax);
  std::vector<unsigned> dropped;
  while (entries_.size() > keep) {
    dropped.push_back(entries_.front().number);
    entries_.erase(entries_.begin());
  }
  // The revisions first, then the index that names them: a run cut short
  // between the two leaves a file that the next one writes again.
  for (const auto& e : entries_) {
    // Earlier revisions already have their files, except in a store read in format 1: Open has
    // loaded all of its revisions, and each one kept gets its own file here.
    if (e.number != number && !whole_) continue;
    TRY(WritePrivate(folder_, RevisionFile(folder_, name_, e.number),
                     RevisionJson(loaded_.at(e.number))));
  }
  json all = json::array();
  for (const auto& e : entries_) all.push_back(EntryJson(e));
  TRY(WritePrivate(folder_, DeploymentFile(folder_, name_),
                   {{"format_version", kFormat}, {"name", name_}, {"revisions", all}}));
  whole_ = false;
  // These files go last, because until the new index is in place the old one still names them. A
  // failed unlink leaves a stray file that no index entry names.
  for (unsigned old : dropped) {
    (void)::unlink(RevisionFile(folder_, name_, old).c_str());
    loaded_.erase(old);
  }
  return number;
}

// With web and db before, and now web on another image ID and cache, the result is "web",
// "+cache", "-db". A null before puts "+" on everything.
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
    // Image name and secret list are not compared on their own; a change counts where it shows in
    // the unit, the arguments, the image ID or the mounts.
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

// Finds what the last good run of this mode had, or had left over itself, and the document no
// longer names. With a and b recorded, c left over and a still wanted, the result is b and c.
// Without a good revision it is empty.
LeftOver LeftBehind(Store& store, const Desired& desired, const log::Logger& logger) {
  LeftOver left;
  const Revision* last = store.LastGood(desired.mode, logger);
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

// Maps each of names that the newest revision of another deployment holds in the same mode to a
// text naming that deployment. The newest revision counts whatever its result, and the other
// stores are opened read-only so that a damaged one is not moved from here.
std::map<std::string, std::string> OwnedElsewhere(const Store& mine, const base::StringList& names,
                                                  Mode mode, const log::Logger& logger) {
  const std::string folder = StateFolder();
  const std::string& deployment = mine.name();
  std::map<std::string, std::string> owners;
  std::error_code error;
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(folder + "/deployments", error)) {
    const fs::path& path = entry.path();
    // Indexes set aside end in .damaged or a number and revision folders in .revisions, so the
    // extension test passes over them.
    if (path.extension() == ".json" && path.stem() != deployment) others.push_back(path.stem());
  }
  std::sort(others.begin(), others.end());
  const std::string wanted = mode == Mode::Units ? "systemd" : "direct";
  for (const auto& other : others) {
    const base::Expected<Store> store = Store::Open(folder, other, logger, true);
    if (!store || store->revisions().empty()) continue;
    const RevisionEntry& last = store->revisions().back();
    if (last.mode != wanted) continue;
    for (const auto& c : last.containers) {
      if (std::find(names.begin(), names.end(), c) != names.end()) {
        // emplace keeps the first owner; as others is sorted, that is the first deployment by
        // name.
        owners.emplace(c,
                       "deployment " + other + " (revision " + std::to_string(last.number) + ")");
      }
    }
  }
  return owners;
}

// Returns the first recorded path, still mounted by the container, whose hash differs now; "" when
// there is none or the container is not in last. A path that could not be hashed then and cannot
// be now compares equal.
std::string ChangedMount(const Revision& last, const config::ContainerDefinition& c) {
  for (const auto& recorded : last.containers) {
    if (recorded.name != c.name) continue;
    for (const auto& mount : recorded.mounts) {
      const std::string& path = mount.first;
      const bool mounted = std::any_of(c.volumes.begin(), c.volumes.end(), [&](const auto& v) {
        return v.substr(0, v.find(':')) == path;
      });
      if (mounted && HashOfPath(path) != mount.second) return path;
    }
  }
  return "";
}

std::string HashOfPath(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link counts by what it leads to. Sockets, devices and missing paths
  // give "".
  if (::stat(path.c_str(), &st) != 0) return "";
  if (S_ISDIR(st.st_mode)) return FolderHash(path);
  if (S_ISREG(st.st_mode)) return FileHash(path);
  return "";
}

// Records the handled containers, with the hashes of their mounted paths taken at the time of the
// call. number is given by Append, and result is not set here.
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
    // If the inspection cannot be parsed, ids stays empty and the revision is recorded without
    // image IDs; a rollback to it then pins none.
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
