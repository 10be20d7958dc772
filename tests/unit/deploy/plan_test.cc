// What a run decides from the document and the host's reads, before it
// changes anything: the steps in order, with what waits for what.
#include "deploy/plan.h"

#include <gtest/gtest.h>

#include <functional>

#include "host/fake_host.h"

namespace marvik::deploy {
namespace {

using host::FakeHost;

// Checks which steps a run settles on, and in what order, before anything is changed. Build turns
// document text into the desired state, a row's host function puts the fake host into some earlier
// state, and DecideUnits or DecideDirect compares the two. The plan is then checked through the
// sentences of Steps, which also say when a step waits for the one before it. The table covers
// units under systemd, and the last two tests cover runs without it.
constexpr const char* kTwo = R"(
containers:
  web:
    image: img:1
    ports: ["8080:80"]
  db:
    image: img:2
    secrets: [s1]
)";

// The port belongs to the pod here, so none of the steps expected for this document checks the
// ports of a member.
constexpr const char* kShop = R"(
pod:
  name: shop
  ports: ["8080:80"]
containers:
  web:
    image: img:1
  db:
    image: img:2
)";

// Goes through the same stages for both modes: parse, read the pod, build. Each stage uses the
// result of the one before, so the first message printed is the one that matters.
Desired Build(const std::string& text, Mode mode) {
  base::Expected<config::Document> document = config::ParseDocument(text);
  EXPECT_TRUE(document) << document.error();
  base::Expected<config::PodDefinition> pod = config::ReadPodDefinition(*document);
  EXPECT_TRUE(pod) << pod.error();
  base::Expected<Desired> desired = BuildDesired(*document, *pod, document->Text(), mode);
  EXPECT_TRUE(desired) << desired.error();
  return *desired;
}

// Every unit of the document on disk as it renders it, every service active.
void Deployed(FakeHost& fake, const Desired& desired) {
  // An empty name means that the document has no pod, and then there is no pod unit to put on
  // disk.
  if (!desired.PodName().empty()) {
    fake.pods.insert(desired.PodName());
    fake.files[desired.pod.unit.path] = desired.pod.unit.text;
    fake.services[desired.pod.unit.service] = "active";
  }
  for (const auto& wanted : desired.containers) {
    // The text on disk is exactly the rendered one, which is what makes a unit count as unchanged
    // later; a single added line makes it changed.
    fake.files[wanted.unit.path] = wanted.unit.text;
    fake.services[wanted.unit.service] = "active";
  }
}

struct UnitsRow {
  const char* name;
  const char* document;
  // Left null, the host stays empty, as on a first run.
  std::function<void(FakeHost&, const Desired&)> host = nullptr;
  UnitChoices choices = {};
  // Names of secrets whose value was replaced in this run. A container that lists one has to be
  // restarted even if its unit text is the same.
  std::set<std::string> replaced = {};
  base::StringList steps = {};
};

class UnitsPlanTest : public testing::TestWithParam<UnitsRow> {};

TEST_P(UnitsPlanTest, DecidesTheseSteps) {
  const UnitsRow& row = GetParam();
  const Desired desired = Build(row.document, Mode::Units);
  FakeHost fake;
  if (row.host) row.host(fake, desired);
  const base::Expected<Plan> plan = DecideUnits(fake, desired, row.choices, row.replaced);
  ASSERT_TRUE(plan) << plan.error();
  const base::StringList steps = plan->Steps();
  // The folder depends on the user and the pod, so the table writes ROOT for it. Cutting the first
  // container's unit path at its last slash gives the real folder: ROOT/web.container stands for
  // that folder plus /web.container.
  std::string root = desired.containers.front().unit.path;
  root.erase(root.rfind('/'));
  base::StringList expected;
  // Taken by value because the row is const and the placeholder is replaced in place.
  for (std::string step : row.steps) {
    for (size_t at; (at = step.find("ROOT")) != std::string::npos;) step.replace(at, 4, root);
    expected.push_back(step);
  }
  EXPECT_EQ(steps, expected);
}

// A member of the pod whose unit the test changes on disk.
void DbChanged(FakeHost& fake, const Desired& desired) {
  // Deployed has to come first, since it writes each unit afresh and would undo the edit. Index 1
  // is db in both documents, and its service stays active, so the unit text is the only
  // difference.
  Deployed(fake, desired);
  fake.files[desired.containers[1].unit.path] += "# edited\n";
}

// Without leaveUnchanged a unit is replaced even when its text is the same. With it, a unit is
// left alone only if its text matches, its service is active and none of its secrets was replaced;
// s1 is listed by db, so web keeps running. On a re-run the port check waits for the old
// web.service to stop, because that service still holds 8080. The manager is reloaded once, after
// the last write and before the first start, and not at all when everything is left.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnitsPlanTest,
    testing::Values(
        UnitsRow{.name = "first_run_writes_and_starts_each_in_turn",
                 .document = kTwo,
                 .steps = {"check that the ports of web are free", "write ROOT/web.container (new)",
                           "write ROOT/db.container (new)", "reload the user manager",
                           "start web.service", "check that web.service is active",
                           "start db.service", "check that db.service is active"}},
        UnitsRow{.name = "a_re_run_checks_the_ports_once_the_old_service_is_gone",
                 .document = kTwo,
                 .host = Deployed,
                 .steps = {"stop and disable web.service, remove its unit",
                           "check that the ports of web are free, after the step before",
                           "write ROOT/web.container (unchanged)",
                           "stop and disable db.service, remove its unit",
                           "write ROOT/db.container (unchanged)", "reload the user manager",
                           "start web.service", "check that web.service is active",
                           "start db.service", "check that db.service is active"}},
        UnitsRow{
            .name = "keep_unchanged_leaves_what_runs_and_replaces_a_changed_unit",
            .document = kTwo,
            .host = DbChanged,
            .choices = {.leaveUnchanged = true},
            .steps = {"leave web.service running", "stop and disable db.service, remove its unit",
                      "write ROOT/db.container (changed)", "reload the user manager",
                      "start db.service", "check that db.service is active"}},
        UnitsRow{
            .name = "keep_unchanged_replaces_an_unchanged_unit_whose_secret_changed",
            .document = kTwo,
            .host = Deployed,
            .choices = {.leaveUnchanged = true},
            .replaced = {"s1"},
            .steps = {"leave web.service running", "stop and disable db.service, remove its unit",
                      "write ROOT/db.container (unchanged)", "reload the user manager",
                      "start db.service", "check that db.service is active"}},
        UnitsRow{
            .name = "keep_unchanged_replaces_an_inactive_service",
            .document = kTwo,
            .host =
                [](FakeHost& fake, const Desired& desired) {
                  Deployed(fake, desired);
                  // The unit text still matches, so the failed state alone causes the replacement.
                  // With together set, the start step names one shared settle window.
                  fake.services["web.service"] = "failed";
                },
            .choices = {.leaveUnchanged = true, .together = true},
            .steps = {"stop and disable web.service, remove its unit",
                      "check that the ports of web are free, after the step before",
                      "write ROOT/web.container (unchanged)", "leave db.service running",
                      "reload the user manager", "start web.service together, one settle window",
                      "check that web.service is active"}},
        UnitsRow{.name = "an_unchanged_pod_and_its_members_are_all_left",
                 .document = kShop,
                 .host = Deployed,
                 .choices = {.leaveUnchanged = true},
                 .steps = {"leave pod shop running", "leave web.service running",
                           "leave db.service running"}},
        UnitsRow{.name = "a_changed_member_alone_is_started_in_a_pod_left_running",
                 .document = kShop,
                 .host = DbChanged,
                 .choices = {.leaveUnchanged = true},
                 .steps = {"leave pod shop running", "leave web.service running",
                           "stop and disable db.service, remove its unit",
                           "write ROOT/db.container (changed)", "reload the user manager",
                           "start db.service", "check that db.service is active"}},
        UnitsRow{
            .name = "a_changed_pod_unit_takes_every_member_along",
            .document = kShop,
            .host =
                [](FakeHost& fake, const Desired& desired) {
                  Deployed(fake, desired);
                  // The edit is on the pod's unit and the members' own units are unchanged, yet
                  // both are replaced. They get no start step of their own, because the pod's
                  // service starts them; each is still checked for being active.
                  fake.files[desired.pod.unit.path] += "# edited\n";
                },
            .choices = {.leaveUnchanged = true},
            .steps = {"write the unit of pod shop", "stop and disable web.service, remove its unit",
                      "write ROOT/web.container (unchanged)",
                      "stop and disable db.service, remove its unit",
                      "write ROOT/db.container (unchanged)", "reload the user manager",
                      "start shop-pod.service, which starts its members",
                      "check that web.service is active", "check that db.service is active"}},
        UnitsRow{
            .name = "update_keeps_the_pod_and_restarts_its_service",
            .document = kShop,
            .host = DbChanged,
            .choices = {.keepPod = true},
            .steps = {"keep pod shop (--update)", "stop and disable web.service, remove its unit",
                      "write ROOT/web.container (unchanged)",
                      "stop and disable db.service, remove its unit",
                      "write ROOT/db.container (changed)", "reload the user manager",
                      "start shop-pod.service, which starts its members",
                      "check that web.service is active", "check that db.service is active"}}),
    [](const testing::TestParamInfo<UnitsRow>& info) { return std::string(info.param.name); });

// Walks one desired state through three situations: no pod yet, a pod in the way, and the same pod
// with leave to keep it.
TEST(DirectPlanTest, RefusesAPodThatRollbackCannotKeep) {
  const Desired desired = Build(kShop, Mode::Direct);
  FakeHost fake;
  // The last argument asks for rollback. With no pod on the host there is nothing to preserve, so
  // the plan goes through.
  base::Expected<Plan> plan = DecideDirect(fake, desired, false, true);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->Steps(),
            (base::StringList{"create pod shop", "take down any container web", "run container web",
                              "take down any container db", "run container db"}));

  // The same call is refused now, because creating the pod again would destroy what a rollback has
  // to return to.
  fake.pods.insert("shop");
  plan = DecideDirect(fake, desired, false, true);
  ASSERT_FALSE(plan);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the message and leaves its ending free.
  EXPECT_EQ(plan.error().rfind("--rollback cannot keep pod shop without systemd", 0), 0u)
      << plan.error();
  // The third argument keeps the existing pod, which removes the conflict with rollback.
  plan = DecideDirect(fake, desired, true, true);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->podAction, PodAction::Kept);
}

// A port published by the old web would make the check fail if it ran first, so taking that
// container down has to come before it.
TEST(DirectPlanTest, PortsOfAMemberAreCheckedAfterItsPredecessorIsGone) {
  // The port is under web and not under the pod, unlike in kShop, which is why a port check
  // appears in the plan.
  const Desired desired =
      Build("pod:\n  name: shop\ncontainers:\n  web:\n    image: img:1\n    ports: [\"8080:80\"]\n",
            Mode::Direct);
  FakeHost fake;
  // An existing pod turns the first step into creating it again.
  fake.pods.insert("shop");
  const base::Expected<Plan> plan = DecideDirect(fake, desired, false, false);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->Steps(), (base::StringList{"create pod shop again", "take down any container web",
                                             "check that the ports of web are free, after the "
                                             "step before",
                                             "run container web"}));
}

}  // namespace
}  // namespace marvik::deploy
