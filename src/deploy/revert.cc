/*
 * Puts an earlier revision of a deployment back by running its recorded document through the
 * create walk again. RollBackTo opens the store, lets Target choose the revision and Pins collect
 * its image IDs, and refuses before the walk when the mode differs or an image is gone. The
 * document reaches the walk as a file in the state folder that lasts as long as the run.
 */
#include "deploy/revert.h"

#include <unistd.h>

#include "base/files.h"
#include "deploy/revisions.h"

namespace marvik::deploy {
namespace {

// With revisions 4 ok, 5 failed and 6 ok, a to of 0 skips 6 as the newest, passes over 5 and loads
// 4. The pointer belongs to the store, which must outlive it.
base::Expected<const Revision*> Target(Store& store, unsigned to) {
  const auto& all = store.revisions();
  if (all.empty()) return base::Error{"Deployment " + store.name() + " has no revisions"};
  if (to > 0) {
    for (const auto& r : all) {
      if (r.number == to) return store.Load(to);
    }
    return base::Error{"Deployment " + store.name() + " has no revision " + std::to_string(to) +
                       " (it keeps " + std::to_string(all.front().number) + " to " +
                       std::to_string(all.back().number) + ")"};
  }
  // The list is not empty here, so stepping past the newest is valid; with one revision that is
  // already the end and the loop does not run.
  for (auto r = all.rbegin() + 1; r < all.rend(); ++r) {
    if (r->result == "ok") return store.Load(r->number);
  }
  return base::Error{"Deployment " + store.name() + " has no good revision before revision " +
                     std::to_string(all.back().number) + " to roll back to"};
}

// Each container's image ID, which must still be on the host.
base::Expected<std::map<std::string, std::string>> Pins(host::Host& host, const Revision& r) {
  std::map<std::string, std::string> pinned;
  for (const auto& c : r.containers) {
    // A container recorded without an image ID is neither checked nor pinned.
    if (c.imageId.empty()) continue;
    if (!host.ImageExists(c.imageId)) {
      return base::Error{"Revision " + std::to_string(r.number) + " ran container " + c.name +
                         " on image " + c.image + " (" + c.imageId +
                         "), which is no longer on this host; nothing was changed"};
    }
    pinned[c.name] = c.imageId;
  }
  return pinned;
}

}  // namespace

base::Status RollBackTo(const Run& run, CreateOptions options, unsigned to, bool withoutSystemd) {
  if (options.name.empty() && options.config.empty()) {
    return base::Error{"rollback needs the deployment: --name NAME or --config FILE"};
  }
  TRY_ASSIGN(std::string name, DeploymentName(options.name, options.config));
  TRY_ASSIGN(Store store, Store::Open(StateFolder(), name, run.logger));
  TRY_ASSIGN(const Revision* target, Target(store, to));
  const std::string mode = withoutSystemd ? "direct" : "systemd";
  if (target->mode != mode) {
    return base::Error{"Revision " + std::to_string(target->number) + " of " + name + " ran in " +
                       target->mode + " mode; roll it back " +
                       (withoutSystemd ? "without --withoutSystemd" : "with --withoutSystemd")};
  }
  TRY_ASSIGN(options.pinned, Pins(run.host, *target));
  run.logger.Info("Rolling " + name + " back to revision " + std::to_string(target->number) +
                  " of " + target->time);
  // The revision's own document, filled in as it ran, in a file of the account's.
  const std::string file = StateFolder() + "/rollback-" + name + ".yaml";
  std::string error;
  if (!base::MakeDirs(StateFolder(), 0700, error) ||
      !base::WriteFileAtomic(file, target->document, 0600, error)) {
    return base::Error{"Cannot write the document of revision " + std::to_string(target->number) +
                       ": " + error};
  }
  options.config = file;
  // The name is set outright: derived from the file it would be "rollback-" and the name, which is
  // another deployment.
  options.name = name;
  options.rollback = true;
  options.rollbackTo = target->number;
  // The status is held until the file is removed, so a failed walk does not leave the document
  // behind.
  base::Status done = CreateWalk(run, options, withoutSystemd);
  (void)::unlink(file.c_str());
  return done;
}

}  // namespace marvik::deploy
