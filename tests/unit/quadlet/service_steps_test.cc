// The generated services through systemctl --user, against the in-memory
// host: the exact calls, what each step answers, and the lines it logs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "base/settings.h"
#include "host/fake_host.h"
#include "quadlet/logged.h"
#include "quadlet/services.h"

namespace marvik::quadlet {
namespace {

using host::FakeHost;

// RemoveUnitFile takes the path as it is given, so it need not lie under the quadlet root.
const std::string kUnit = "/units/web.container";
const std::string kBusGone = "Failed to connect to bus: No medium found";

// Flattens a status into one line, so that a table row can compare it as text. An expected error
// without the " (told)" suffix therefore also checks that the told flag is not set.
std::string Outcome(const base::Status& status) {
  if (status) return "ok";
  return status.error() + (status.failure().told ? " (told)" : "");
}
// The failure is looked at first because only a successful answer has a bool to dereference.
std::string Outcome(const base::Expected<bool>& answer) {
  if (!answer) return answer.error() + (answer.failure().told ? " (told)" : "");
  return *answer ? "true" : "false";
}

// web's service loaded and active, the pod's loaded and inactive.
void Loaded(FakeHost& fake) {
  // The assignment replaces the whole map. A setup that changes or adds a service has to do so
  // after calling Loaded, or the change is lost.
  fake.services = {{"web.service", "active"}, {"shop-pod.service", "inactive"}};
  fake.files[kUnit] = "[Container]\n";
}

using Case = testing_support::StepCase;

// The debug line that shows a command names it by the program's path on
// PATH: an empty PATH leaves the bare name, the same on every machine.
class ServicesTest : public testing::Test {
 protected:
  // Puts an empty folder of the test's own on PATH, so that no program can be found there. The
  // process id in its name keeps test processes running side by side apart.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // The value is copied before setenv runs, since the pointer from getenv need not stay valid
    // once the variable changes. A null pointer must not reach std::string, hence the empty string
    // for an unset PATH.
    savedPath_ = path == nullptr ? "" : path;
    empty_ = testing::TempDir() + "services_path_" + std::to_string(::getpid());
    ::mkdir(empty_.c_str(), 0755);
    ::setenv("PATH", empty_.c_str(), 1);
  }
  // PATH belongs to the whole process, so it is put back for the tests that run after this one.
  // The folder can go with a plain rmdir because nothing is put into it.
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    ::rmdir(empty_.c_str());
  }

 private:
  std::string savedPath_, empty_;
};

TEST_F(ServicesTest, EachStepCallsAnswersAndLogs) {
  // A row that leaves out .actions or .log still checks them: both default to empty lists, so such
  // a row expects no change on the host or no line in the log.
  const Case cases[] = {
      {.what = "a container's service is started",
       .setup = Loaded,
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(StartContainerService(h, "web", l)); },
       .outcome = "ok",
       .actions = {"systemctl --user start web.service"},
       .log = {"[DEBUG]: Starting container service web"}},
      {.what = "a container's service that the manager does not know",
       .setup = [](FakeHost&) {},
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(StartContainerService(h, "web", l)); },
       .outcome = "Failed to start container service: exit status 5. Run 'systemctl --user "
                  "status web' to debug",
       .actions = {"systemctl --user start web.service"},
       .log = {"[DEBUG]: Starting container service web"}},
      {.what = "the pod's service is started",
       .setup = Loaded,
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(StartPodService(h, "shop", l)); },
       .outcome = "ok",
       .actions = {"systemctl --user start shop-pod.service"},
       .log = {"[INFO]: Starting systemd pod shop",
               "[DEBUG]: cmd: systemctl --user start shop-pod.service",
               "[INFO]: Started pod service shop",
               "[DEBUG]: Pod service started. Waiting 5 seconds to ensure that the individual "
               "container services return 'active'."}},
      {.what = "the pod's service fails to start",
       .setup =
           [](FakeHost& fake) {
             Loaded(fake);
             // Failures are keyed by the exact command line, the same text that the host records
             // as an action. The failed call is still recorded, but the log ends before the line
             // that says the pod service was started.
             fake.failures["systemctl --user start shop-pod.service"] = "exit status 1";
           },
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(StartPodService(h, "shop", l)); },
       .outcome = "Failed to start pod service: exit status 1.  Run 'systemctl --user status "
                  "shop-pod' to debug",
       .actions = {"systemctl --user start shop-pod.service"},
       .log = {"[INFO]: Starting systemd pod shop",
               "[DEBUG]: cmd: systemctl --user start shop-pod.service"}},
      {.what = "an active service passes the check",
       .setup = Loaded,
       .step =
           [](FakeHost& h, const log::Logger& l) {
             // The row lists no actions: asking whether a service is active changes nothing, so
             // the host records nothing for it.
             return Outcome(CheckIfContainerServiceStarted(h, "web", l));
           },
       .outcome = "ok",
       .log = {"[INFO]: (is-active) Started container service web"}},
      {.what = "a failed service fails the check",
       .setup =
           [](FakeHost& fake) {
             Loaded(fake);
             // Overrides the "active" that Loaded has just set. The check then answers with an
             // error instead of logging the started line.
             fake.services["web.service"] = "failed";
           },
       .step =
           [](FakeHost& h, const log::Logger& l) {
             return Outcome(CheckIfContainerServiceStarted(h, "web", l));
           },
       .outcome = "Failed to check if container service web is active: exit status 3. Run "
                  "'systemctl --user status web' to debug"},
      {.what = "a loaded service is stopped, then disabled",
       .setup = Loaded,
       .step =
           [](FakeHost& h, const log::Logger& l) {
             // The step gets a statement of its own because the operands of + may be evaluated in
             // any order. The state read on the next line is then certain to be the one after the
             // stop: "active" from Loaded has become "inactive".
             const std::string outcome = Outcome(StopAndDisableService(h, "web", l));
             return outcome + ", " + h.services["web.service"];
           },
       .outcome = "true, inactive",
       .actions = {"systemctl --user stop web.service", "systemctl --user disable web.service"},
       .log = {"[DEBUG]: Stopping service web...", "[DEBUG]: Stopped service web",
               "[DEBUG]: Disabled service web"}},
      {.what = "a service the manager never loaded: nothing to disable",
       .setup = [](FakeHost&) {},
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(StopAndDisableService(h, "web", l)); },
       .outcome = "false",
       .actions = {"systemctl --user stop web.service"},
       .log = {"[DEBUG]: Stopping service web..."}},
      {.what = "no user bus: the error names the service and carries the hint",
       .setup =
           [](FakeHost& fake) {
             Loaded(fake);
             // The stop fails before anything else is tried, so no disable follows and the log
             // holds only the first line.
             fake.failures["systemctl --user stop web.service"] = kBusGone;
           },
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(StopAndDisableService(h, "web", l)); },
       // The hint travels with the error, which names the service.
       .outcome = "Failed to stop service web: " + kBusGone,
       .actions = {"systemctl --user stop web.service"},
       .log = {"[DEBUG]: Stopping service web..."}},
      {.what = "a stop that fails otherwise",
       .setup =
           [](FakeHost& fake) {
             Loaded(fake);
             // Compare the row of the service that was never loaded: there the answer is a plain
             // false, while a loaded service whose stop fails gives an error. Neither goes on to
             // disable.
             fake.failures["systemctl --user stop web.service"] = "exit status 1";
           },
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(StopAndDisableService(h, "web", l)); },
       .outcome = "Failed to stop service web: exit status 1",
       .actions = {"systemctl --user stop web.service"},
       .log = {"[DEBUG]: Stopping service web..."}},
      {.what = "a disable that fails after the stop",
       .setup =
           [](FakeHost& fake) {
             Loaded(fake);
             // Only the second command fails, so the stop has already taken effect. The log keeps
             // its "Stopped service web" line although the step as a whole answers with an error,
             // and no action starts the service again.
             fake.failures["systemctl --user disable web.service"] = "exit status 1";
           },
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(StopAndDisableService(h, "web", l)); },
       .outcome = "Failed to disable service web: exit status 1",
       .actions = {"systemctl --user stop web.service", "systemctl --user disable web.service"},
       .log = {"[DEBUG]: Stopping service web...", "[DEBUG]: Stopped service web"}},
      {.what = "a unit file is removed, then the manager reloads",
       .setup = Loaded,
       .step =
           [](FakeHost& h, const log::Logger& l) {
             // Removing comes first and counting second, in separate statements, so that the count
             // shows the host after the removal: 1 file from Loaded becomes 0.
             const std::string outcome = Outcome(RemoveUnitFile(h, kUnit, l));
             return outcome + ", " + std::to_string(h.files.count(kUnit)) + " file";
           },
       .outcome = "ok, 0 file",
       .actions = {"remove " + kUnit, "systemctl --user daemon-reload"},
       .log = {"[DEBUG]: Removed quadlet file " + kUnit, "[DEBUG]: Reloaded systemd daemon"}},
      {.what = "a unit file that cannot be removed: no reload",
       .setup =
           [](FakeHost& fake) {
             Loaded(fake);
             // The host's own message repeats the path, which is why the expected error names the
             // file twice: once from the step's prefix and once from this text.
             fake.failures["remove " + kUnit] = "remove " + kUnit + ": permission denied";
           },
       .step = [](FakeHost& h,
                  const log::Logger& l) { return Outcome(RemoveUnitFile(h, kUnit, l)); },
       .outcome =
           "Failed to remove quadlet file " + kUnit + ": remove " + kUnit + ": permission denied",
       .actions = {"remove " + kUnit}},
      {.what = "a failed reload is only logged",
       .setup =
           [](FakeHost& fake) {
             fake.failures["systemctl --user daemon-reload"] = "exit status 1";
           },
       .step =
           [](FakeHost& h, const log::Logger& l) {
             // The step's "ok" is supplied by the lambda, not by the reload. What this row really
             // checks is the action and the two debug lines that carry the failure.
             ReloadSystemdDaemon(h, l);
             return std::string("ok");
           },
       .outcome = "ok",
       .actions = {"systemctl --user daemon-reload"},
       .log = {"[DEBUG]: Failed to reload systemd daemon: exit status 1",
               "[DEBUG]: exit status 1"}},
      {.what = "only \"active\" is active",
       .setup =
           [](FakeHost& fake) {
             Loaded(fake);
             // Added after Loaded, whose assignment would otherwise drop it. A service still on
             // its way up must not count as active.
             fake.services["db.service"] = "activating";
           },
       .step =
           [](FakeHost& h, const log::Logger&) {
             std::string answers;
             // Gives one digit for each service in this order: active gives 1, then inactive,
             // activating and a service missing from the host's map give 0 each, which makes
             // "1000".
             for (const char* service :
                  {"web.service", "shop-pod.service", "db.service", "gone.service"}) {
               answers += ServiceIsActive(h, service) ? "1" : "0";
             }
             return answers;
           },
       .outcome = "1000"},
  };
  // Each row gets a fresh host and a fresh log, so no state passes from one row to the next. The
  // checks are EXPECT, so a failing row does not keep the later ones from running, and the row's
  // text tells which one failed.
  for (const Case& c : cases) {
    FakeHost fake;
    c.setup(fake);
    const testing_support::Logged logged;
    // This line runs the step, so it has to come before the two checks that read what the step
    // left behind.
    EXPECT_EQ(c.step(fake, logged.logger()), c.outcome) << c.what;
    // The whole list is compared, so an extra, missing or reordered call fails the row too.
    EXPECT_EQ(fake.actions(), c.actions) << c.what;
    EXPECT_EQ(logged.Lines(), c.log) << c.what;
  }
}

}  // namespace
}  // namespace marvik::quadlet
