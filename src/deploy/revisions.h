// The deployments an account made, each a list of revisions: what every
// create that changed something (or failed trying) put in place, kept in a
// store of the account's own so that history can be read later. Under the
// account's state folder (0700), a deployment has an index (NAME.json: one
// short entry per revision, all history reads) and one file per revision
// (NAME.revisions/N.json: what it ran, read when a run needs it). Each file
// is written whole or not at all.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "deploy/desired.h"
#include "host/host.h"
#include "log/logger.h"

namespace marvik::deploy {

inline constexpr unsigned kDefaultHistoryMax = 10;

struct RecordedContainer {
  std::string name;
  std::string unit;                       // units mode: the unit's text
  std::vector<std::string> runArguments;  // direct mode: after "podman"
  std::string image;                      // as the document names it
  std::string imageId;                    // what it resolved to; "" when podman did not say
  // Each bind-mounted host path of its volumes with the hash of what is there.
  std::vector<std::pair<std::string, std::string>> mounts;
  base::StringList secrets;  // names only
};

struct Revision {
  unsigned number = 0;
  std::string time;     // UTC, ISO 8601
  std::string version;  // marvik's
  std::string mode;     // "systemd" or "direct"
  std::string documentSha256;
  std::string document;     // the text with init.vars filled in
  std::string result;       // "ok", "failed", "rolled back"
  unsigned rollbackTo = 0;  // marvik rollback: the revision it put back
  std::string pod;          // "" without one
  std::string podUnit;
  std::vector<std::string> podArguments;
  std::vector<RecordedContainer> containers;
  // What an earlier revision had, the document dropped and --prune has not
  // removed yet: a later run with --prune still finds it.
  std::string leftPod;
  base::StringList leftContainers;
};

// Now, UTC, ISO 8601.
std::string NowUtc();

// A revision as the index has it.
struct RevisionEntry {
  unsigned number = 0;
  std::string time, version, mode, documentSha256, result;
  unsigned rollbackTo = 0;
  base::StringList changed;     // against the revision before it, as Changes
  base::StringList containers;  // the names it ran
};

// $XDG_STATE_HOME/marvik, else ~/.local/state/marvik.
std::string StateFolder();

// content as path, a file below the state folder top (0600, written whole
// and synced), the folders from top down made and kept the account's alone
// (0700): they hold documents with their values.
base::Status WriteStateFile(const std::string& top, const std::string& path,
                            const std::string& content);

// The name of a deployment: name when given, else the document's file name
// without its extension ("app" for /srv/app.yaml). The error refuses a name
// that cannot be a file name of its own.
base::Expected<std::string> DeploymentName(const std::string& name, const std::string& config);

class Store {
 public:
  // The deployment's index in folder. One that cannot be read or parsed is
  // moved aside (to a name that says so, told in a warning) and the store
  // starts empty; it is never overwritten.
  // readOnly (status): a damaged file is told and left where it is.
  static base::Expected<Store> Open(const std::string& folder, const std::string& name,
                                    const log::Logger& logger, bool readOnly = false);

  const std::string& name() const { return name_; }
  const std::vector<RevisionEntry>& revisions() const { return entries_; }

  // The whole revision, read from its file once; the error says why it
  // cannot be had.
  base::Expected<const Revision*> Load(unsigned number);
  // The last revision of mode whose result is ok, or nullptr (also when its
  // file cannot be read, which is told).
  const Revision* LastGood(Mode mode, const log::Logger& logger);

  // revision gets the next number, the result; the oldest go beyond historyMax.
  base::Expected<unsigned> Append(Revision revision, unsigned historyMax);

 private:
  std::string folder_, name_;
  std::vector<RevisionEntry> entries_;
  std::map<unsigned, Revision> loaded_;
  // Read from a store of the first format, which held every revision whole:
  // each gets its own file at the next write.
  bool whole_ = false;
};

// The revision of a run from what it wanted: image IDs as podman resolves
// them now, the hash of each bind-mounted path.
Revision RevisionOf(host::Host& host, const Desired& desired, const std::string& document);

// What revision changed against the one before it (nullptr for the first):
// "+NAME" for a pod or container it added, "-NAME" for one it dropped, NAME
// for one whose unit, arguments, image or mounted files differ; in the
// document's order, those dropped last.
base::StringList Changes(const Revision* before, const Revision& revision);

// What the deployment's last ok revision (of mode) had, or had left over,
// and desired no longer names.
struct LeftOver {
  unsigned revision = 0;
  std::string pod;              // "" for none
  base::StringList containers;  // in the revision's order
  bool empty() const { return pod.empty() && containers.empty(); }
};
LeftOver LeftBehind(Store& store, const Desired& desired, const log::Logger& logger);

// The other deployments of the account (beside mine) whose newest revision
// (of mode) ran a container of that name: "deployment NAME (revision N)"
// for each name of names that one of them ran, in name order.
std::map<std::string, std::string> OwnedElsewhere(const Store& mine, const base::StringList& names,
                                                  Mode mode, const log::Logger& logger);

// The first host path that c still bind-mounts whose hash is not the one
// last recorded for it; "" when none is.
std::string ChangedMount(const Revision& last, const config::ContainerDefinition& c);

// The hash of what stands at a host path: a file's content; a folder's
// names, sizes and contents (beyond a bound, its names, sizes and times); ""
// for what cannot be read.
std::string HashOfPath(const std::string& path);

}  // namespace marvik::deploy
