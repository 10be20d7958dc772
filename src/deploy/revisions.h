// The deployments an account made, each a list of revisions: what every
// create that changed something (or failed trying) put in place, kept in a
// store of the account's own so that history can be read later. A store is
// one JSON file per deployment under the account's state folder (0700),
// written whole or not at all.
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

// $XDG_STATE_HOME/marvik, else ~/.local/state/marvik.
std::string StateFolder();

// The name of a deployment: name when given, else the document's file name
// without its extension ("app" for /srv/app.yaml). The error refuses a name
// that cannot be a file name of its own.
base::Expected<std::string> DeploymentName(const std::string& name, const std::string& config);

class Store {
 public:
  // The deployment's revisions in folder. A file that cannot be read or
  // parsed is moved aside (to a name that says so, told in a warning) and
  // the store starts empty; it is never overwritten.
  // readOnly (status): a damaged file is told and left where it is.
  static base::Expected<Store> Open(const std::string& folder, const std::string& name,
                                    const log::Logger& logger, bool readOnly = false);

  const std::string& name() const { return name_; }
  const std::vector<Revision>& revisions() const { return revisions_; }

  // revision gets the next number, the result; the oldest go beyond historyMax.
  base::Expected<unsigned> Append(Revision revision, unsigned historyMax);

 private:
  std::string path_, name_;
  std::vector<Revision> revisions_;
};

// The revision of a run from what it wanted: image IDs as podman resolves
// them now, the hash of each bind-mounted path.
Revision RevisionOf(host::Host& host, const Desired& desired, const std::string& document);

// What revision changed against the one before it (nullptr for the first):
// "+NAME" for a pod or container it added, "-NAME" for one it dropped, NAME
// for one whose unit, arguments, image or mounted files differ; in the
// document's order, those dropped last.
base::StringList Changes(const Revision* before, const Revision& revision);

// The last revision of mode whose result is ok, or nullptr.
const Revision* LastGood(const Store& store, Mode mode);

// What the deployment's last ok revision (of mode) had, or had left over,
// and desired no longer names.
struct LeftOver {
  unsigned revision = 0;
  std::string pod;              // "" for none
  base::StringList containers;  // in the revision's order
  bool empty() const { return pod.empty() && containers.empty(); }
};
LeftOver LeftBehind(const Store& store, const Desired& desired);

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
