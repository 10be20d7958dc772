// The wait for a container's own health check: healthy and staying so through
// the settle window, or the line that says why not.
#include "deploy/health.h"

#include <gtest/gtest.h>

#include <functional>

#include "host/fake_host.h"

namespace marvik::deploy {
namespace {

using host::FakeHost;

// Drives the waits that decide whether a container counts as started, on a fake host with its own
// clock. Each case here scripts a container's health over time; the parameterised test runs
// WaitHealthy on it and compares the error, the time on the clock and the log lines given as
// details. The second part does the same for WatchRunning, which looks at restarts, exits and
// missing containers instead of a health check.
struct HealthCase {
  const char* name;
  // Pairs of a time in milliseconds and the state from then on: {0, "starting"}, {3000, "healthy"}
  // is starting until the clock reaches 3000.
  std::vector<std::pair<uint64_t, std::string>> health;
  bool exits = false;      // the container has stopped
  // In seconds, while waited is in milliseconds; the deadline case sets 5 and ends at 5000.
  unsigned wait = 20;      // --wait-timeout
  std::string error = "";  // "" when it counts as started
  uint64_t waited = 0;     // ms on the fake clock when the wait ended
};

class WaitHealthyTest : public testing::TestWithParam<HealthCase> {};

TEST_P(WaitHealthyTest, EndsAsTheContainerSays) {
  const HealthCase& c = GetParam();
  FakeHost fake;
  fake.containers.insert("web");
  fake.healthAt["web"] = c.health;
  // The trailing newline must not reach the error, which ends right after "connect".
  fake.healthOutput["web"] = "curl: (7) Failed to connect\n";
  fake.logs["web"] = "starting\nlistening on :80\n";
  if (c.exits) fake.stopped.insert("web");
  const log::Logger logger(log::Level::Error, "");
  Report report;
  config::HealthCheck check;
  check.cmd = {"curl", "-f", "http://localhost/"};
  const base::Status status =
      WaitHealthy({logger, fake, report}, "web", check, c.wait, Settle::Window);
  EXPECT_EQ(status ? "" : status.error(), c.error);
  // The exact time matters: it shows that a failure ends the wait at once and that success is held
  // back for the settle window.
  EXPECT_EQ(fake.Milliseconds(), c.waited);
  if (!status) {
    // The log is split into lines, each indented by two spaces under a heading.
    EXPECT_EQ(status.failure().details,
              (std::vector<std::string>{"The last lines of its log:", "  starting",
                                        "  listening on :80"}));
  }
}

// Healthy at 3000 counts as started only 4000 ms later, at 7000. Being healthy at 0 is not enough
// either: turning unhealthy at 1500 falls inside that window and fails there. A stopped container
// fails at 0 without waiting for its check.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitHealthyTest,
    testing::Values(
        HealthCase{.name = "healthy_after_its_start_then_through_the_window",
                   .health = {{0, "starting"}, {3000, "healthy"}},
                   .waited = 3000 + 4000},
        HealthCase{.name = "unhealthy_names_its_check_output",
                   .health = {{0, "starting"}, {2000, "unhealthy"}},
                   .error = "Container web did not start healthy: unhealthy; its check said: "
                            "curl: (7) Failed to connect",
                   .waited = 2000},
        HealthCase{.name = "healthy_then_failing_within_the_window",
                   .health = {{0, "healthy"}, {1500, "unhealthy"}},
                   .error = "Container web did not start healthy: unhealthy; its check said: "
                            "curl: (7) Failed to connect",
                   .waited = 1500},
        HealthCase{.name = "still_starting_at_the_deadline",
                   .health = {{0, "starting"}},
                   .wait = 5,
                   .error = "Container web did not start healthy: timed out after 5 s "
                            "(starting); its check said: curl: (7) Failed to connect",
                   .waited = 5000},
        HealthCase{.name = "an_exited_container_says_its_code",
                   .health = {{0, "starting"}},
                   .exits = true,
                   .error = "Container web did not start healthy: exited with code 1; its check "
                            "said: curl: (7) Failed to connect",
                   .waited = 0}),
    [](const testing::TestParamInfo<HealthCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marvik::deploy

namespace marvik::deploy {
namespace {

TEST(WatchRunning, ACrashLoopOrAnExitWithinTheWindowIsNoStart) {
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"runs through the window", [](FakeHost&) {}, ""},
      {"restarted by podman",
       [](FakeHost& fake) {
         // The count is 0 from the start and 1 from 1000 ms, so the restart happens while the
         // watch is under way.
         fake.restartsAt["db"] = {{0, 0}, {1000, 1}};
       },
       "Container db did not keep running: restarted 1 time"},
      {"exited", [](FakeHost& fake) { fake.stopped.insert("db"); },
       "Container db did not keep running: exited with code 1"},
      {"gone", [](FakeHost& fake) { fake.containers.erase("db"); },
       "Container db did not keep running: gone"},
  };
  for (const Case& c : cases) {
    FakeHost fake;
    // Both containers are watched in one call, and only db is disturbed, so the error has to name
    // the right one.
    fake.containers = {"web", "db"};
    fake.logs["db"] = "panic: no config\n";
    c.setup(fake);
    const log::Logger logger(log::Level::Error, "");
    Report report;
    const base::Status status = WatchRunning({logger, fake, report}, {"web", "db"});
    EXPECT_EQ(status ? "" : status.error(), c.error) << c.what;
    // A container that is gone has no log to quote, so the details are checked for the other
    // failures only.
    if (!c.error.empty() && c.error.find("gone") == std::string::npos) {
      EXPECT_EQ(status.failure().details,
                (std::vector<std::string>{"The last lines of its log:", "  panic: no config"}))
          << c.what;
    }
  }
}

}  // namespace
}  // namespace marvik::deploy
