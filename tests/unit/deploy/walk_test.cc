// The create walk against the in-memory host: the exact changes of each
// scenario in both modes, and a dry run that predicts them.
#include "deploy/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "host/dry_run_host.h"
#include "host/fake_host.h"
#include "host/recording_host.h"
#include "podman/secrets.h"

namespace marvik::deploy {
namespace {

// The revisions and journals of every run in these tests (and the status
// reads beside them) go to a folder of this process's own, never to the
// machine's account.
const std::string kState = [] {
  // The string is static so that the exit handler, which captures nothing, can still reach it. It
  // is constructed before the handler is registered, so the handler runs before the string is
  // destroyed. The whole initializer runs before main, and so the variable is set before the first
  // test.
  static const std::string folder =
      testing::TempDir() + "marvik_unit_state_" + std::to_string(::getpid());
  ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
  (void)std::atexit([] { std::filesystem::remove_all(folder); });
  return folder;
}();

using host::FakeHost;

const std::string kUsers = "/etc/containers/systemd/users";
const std::string kUid = std::to_string(::getuid());
const std::string kRoot = kUsers + "/" + kUid;

// Made to go through both preparations on a host set up by Base: img:1 is there already, while
// img:2 has to be pulled and s1 has to be created before db can run.
constexpr const char* kTwo = R"(
containers:
  web:
    image: img:1
    ports: ["8080:80"]
  db:
    image: img:2
    secrets: [s1]
)";

// Differs from kTwo in the image of db alone, so web must come out as unchanged wherever
// --keep-unchanged is given.
constexpr const char* kTwoChanged = R"(
containers:
  web:
    image: img:1
    ports: ["8080:80"]
  db:
    image: img:3
    secrets: [s1]
)";

// The name is quoted because a pod may be named by digits: an unquoted 4242 would be a number in
// YAML.
std::string PodDocument(const std::string& pod) {
  return "pod:\n  name: \"" + pod +
         "\"\n  ports: [\"8080:80\"]\ncontainers:\n  web:\n    image: img:1\n";
}

// A pod of two members, and its variants: one member changed, the pod's own
// unit changed.
std::string ShopPod(const std::string& podPort, const std::string& dbImage) {
  // The port goes into the pod's part and the image into the part of db, so a test can change the
  // pod's unit or one member's unit separately.
  return "pod:\n  name: shop\n  ports: [\"" + podPort +
         "\"]\ncontainers:\n  web:\n    image: img:1\n  db:\n    image: " + dbImage + "\n";
}

// The actions are the host's whole list at the end of the run. On a fake that has been through a
// setup this includes the setup's changes, which the caller has to cut off.
struct Outcome {
  host::Actions actions;
  std::string error;  // "" when the run succeeded
};

// Writes the document to a file of its own and runs the walk on host.
Outcome Walk(host::Host& host, const std::string& document, CreateOptions options, bool direct,
             const std::function<const host::Actions&()>& actions) {
  static int count = 0;
  const std::string path = testing::TempDir() + "create_test_" + std::to_string(::getpid()) + "_" +
                           std::to_string(++count) + ".yaml";
  std::ofstream(path) << document;
  options.config = path;
  const log::Logger logger(log::Level::Error, "");
  Report report;
  base::Status status = CreateWalk({logger, host, report}, options, direct);
  ::unlink(path.c_str());
  // The list is fetched through the callback after the walk has ended, so it holds what the run
  // did. A callback is used because the hosts that wrap the fake keep lists of their own.
  return {actions(), status ? "" : status.error()};
}

Outcome RunOn(FakeHost& fake, const std::string& document, const CreateOptions& options,
              bool direct) {
  return Walk(fake, document, options, direct,
              [&]() -> const host::Actions& { return fake.actions(); });
}

// A host with the quadlet root, image img:1 and a typed answer for s1.
void Base(FakeHost& fake) {
  // The quadlet root and all the folders above it exist, which is why the expected changes contain
  // no mkdir for them. There is a single typed answer, enough for one prompt.
  fake.folders = {"/etc", "/etc/containers", "/etc/containers/systemd", kUsers, kRoot};
  fake.images = {"img:1"};
  fake.answers = {std::string("secret-value")};
}

// The same host after a first run of kTwo.
void AfterFirstRun(FakeHost& fake, bool direct) {
  Base(fake);
  // img:3 is added so that a later run of kTwoChanged pulls nothing. The first run itself pulls
  // img:2, creates s1 and uses up the one typed answer, so a prompt after this meets the end of
  // input.
  fake.images.insert("img:3");
  ASSERT_EQ(RunOn(fake, kTwo, {}, direct).error, "");
}

// Units of a pod go into a folder named after it below the quadlet root. With Base alone that
// folder is missing and the pod's unit cannot be written, which one case of ChangedCountsWhatStays
// relies on.
void WithPodFolder(FakeHost& fake, const std::string& pod) {
  Base(fake);
  fake.folders.insert(kRoot + "/" + pod);
}

// A secrets file only its owner may read, and a label key kept in the fake.
CreateOptions WithSecrets(CreateOptions options, const std::string& text) {
  // The hash of the text is part of the name because the scenarios' options are built together
  // before the tests run: files with different texts must exist side by side until their scenario
  // reads them.
  options.secretsFile = testing::TempDir() + "create_test_secrets_" + std::to_string(::getpid()) +
                        "_" + std::to_string(std::hash<std::string>{}(text)) + ".yaml";
  std::ofstream(options.secretsFile) << text;
  ::chmod(options.secretsFile.c_str(), 0600);
  return options;
}

// The changes of a run that uses a secrets file for the first time: the folder in the state folder
// and the key for the labels. They come before the secret is created, since its label depends on
// the key.
const host::Actions kKeyMade = {"mkdir -p " + kState + "/marvik",
                                "write " + kState + "/marvik/secret-label.key"};

// The host after a first run of the shop pod, its pod and services running.
void AfterFirstPodRun(FakeHost& fake) {
  WithPodFolder(fake, "shop");
  fake.images.insert("img:3");
  ASSERT_EQ(RunOn(fake, ShopPod("8080:80", "img:1"), {}, false).error, "");
  // In units mode the walk starts the pod's service and issues no podman pod create, so the pod is
  // entered by hand to make the host look as it would with that service running.
  fake.pods.insert("shop");
  ASSERT_EQ(fake.services.at("shop-pod.service"), "active");
}

CreateOptions KeepUnchanged() {
  CreateOptions options;
  options.keepUnchanged = true;
  return options;
}

// The names are one string separated by commas, as in "web,db"; Ignore takes its names as one
// string too.
CreateOptions Update(const std::string& names) {
  CreateOptions options;
  options.update = names;
  return options;
}

CreateOptions Ignore(const std::string& names) {
  CreateOptions options;
  options.ignore = names;
  return options;
}

CreateOptions Together() {
  CreateOptions options;
  options.startTogether = true;
  return options;
}

// A case's name as gtest takes it: letters and digits, the rest "_".
std::string TestName(const std::string& text) {
  // For example "first run, units" becomes "first_run__units". Names must stay different after
  // this, because gtest refuses duplicates within a suite. The cast is needed because isalnum is
  // undefined for negative char values.
  std::string name;
  for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Each row is used twice, for a real run and for a dry run, so expected has to describe both.
// Where error is not empty, expected ends at the change that failed, or is empty when the run
// stops before its first change.
struct Scenario {
  std::string name;
  bool direct;
  std::string document;
  std::function<void(FakeHost&)> setup;
  CreateOptions options;
  host::Actions expected;  // the changes after the setup, in order
  std::string error;
};

const std::string kNoTerminal =
    "Secret s1 does not exist and standard input is not a terminal to ask for it: give its "
    "value with --secrets-file FILE (a YAML mapping of secret name to value)";

std::vector<Scenario> Scenarios() {
  const std::string runWeb =
      "podman run --name=web -e=CONTAINER_NAME=web --label=CONTAINER_NAME='web' "
      "--label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin -p=8080:80 --restart=always -d img:1";
  // The text stops before the image, and a row adds img:2 or img:3 to it. The command for web is
  // complete, since web has img:1 in all the rows that use it.
  const std::string runDb =
      "podman run --name=db -e=CONTAINER_NAME=db --label=CONTAINER_NAME='db' "
      "--label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin --secret=s1 --restart=always -d ";
  // The changes that take one unit away, in their fixed order: the service is stopped and disabled
  // while its unit file still exists, then the file goes, then systemd is told. The folder is the
  // quadlet root, or the pod's folder for a member.
  auto takeDown = [](const std::string& name, const std::string& folder) -> host::Actions {
    return {"systemctl --user stop " + name + ".service",
            "systemctl --user disable " + name + ".service",
            "remove " + folder + "/" + name + ".container", "systemctl --user daemon-reload"};
  };
  auto join = [](std::vector<host::Actions> parts) {
    host::Actions all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  auto afterFirst = [](bool direct) {
    return [direct](FakeHost& fake) { AfterFirstRun(fake, direct); };
  };
  // What the first run needs before db can be created. In both modes web has already been dealt
  // with by then: its unit is written, or its container runs, before img:2 is pulled.
  const host::Actions firstRunSecret = {"podman pull img:2", "ask for secret s1",
                                        "podman secret create s1 -"};
  // In units mode containers are replaced one after the other, but services start after one last
  // daemon-reload. For "re-run, units" web is taken down and written, then db, then comes the
  // reload, then both starts. In direct mode podman run creates and starts at once, so web is
  // already running again when db is removed.
  return {
      {"first run, units",
       false,
       kTwo,
       Base,
       {},
       join({{"write " + kRoot + "/web.container"},
             firstRunSecret,
             {"write " + kRoot + "/db.container", "systemctl --user daemon-reload",
              "systemctl --user start web.service", "systemctl --user start db.service"}}),
       ""},
      {"first run, direct",
       true,
       kTwo,
       Base,
       {},
       join({{runWeb}, firstRunSecret, {runDb + "img:2"}}),
       ""},
      {"re-run, units",
       false,
       kTwoChanged,
       afterFirst(false),
       {},
       join({takeDown("web", kRoot),
             {"write " + kRoot + "/web.container"},
             takeDown("db", kRoot),
             {"write " + kRoot + "/db.container", "systemctl --user daemon-reload",
              "systemctl --user start web.service", "systemctl --user start db.service"}}),
       ""},
      {"re-run, direct",
       true,
       kTwoChanged,
       afterFirst(true),
       {},
       {"podman rm -f web", runWeb, "podman rm -f db", runDb + "img:3"},
       ""},
      {"keep-unchanged: only the changed unit is replaced", false, kTwoChanged, afterFirst(false),
       KeepUnchanged(),
       join({takeDown("db", kRoot),
             {"write " + kRoot + "/db.container", "systemctl --user daemon-reload",
              "systemctl --user start db.service"}}),
       ""},
      {"keep-unchanged: an unchanged pod and its members are left running",
       false,
       ShopPod("8080:80", "img:1"),
       AfterFirstPodRun,
       KeepUnchanged(),
       {},
       ""},
      {"keep-unchanged: a changed member of a running pod is started alone", false,
       ShopPod("8080:80", "img:3"), AfterFirstPodRun, KeepUnchanged(),
       join({takeDown("db", kRoot + "/shop"),
             {"write " + kRoot + "/shop/db.container", "systemctl --user daemon-reload",
              "systemctl --user start db.service"}}),
       ""},
      {"keep-unchanged: a changed pod unit takes its members along", false,
       ShopPod("8081:80", "img:1"), AfterFirstPodRun, KeepUnchanged(),
       join({{"write " + kRoot + "/shop/shop.pod"},
             takeDown("web", kRoot + "/shop"),
             {"write " + kRoot + "/shop/web.container"},
             takeDown("db", kRoot + "/shop"),
             {"write " + kRoot + "/shop/db.container", "systemctl --user daemon-reload",
              "systemctl --user start shop-pod.service"}}),
       ""},
      {"keep-unchanged: a pod kept by --update whose service runs is not started", false,
       ShopPod("8081:80", "img:3"), AfterFirstPodRun,
       [] {
         // The port has changed, but the update names just the members, so shop.pod is not written
         // again. Of the two members web is unchanged and stays, db is replaced, and because the
         // pod's service is active db.service is started alone.
         CreateOptions options = Update("web,db");
         options.keepUnchanged = true;
         return options;
       }(),
       join({takeDown("db", kRoot + "/shop"),
             {"write " + kRoot + "/shop/db.container", "systemctl --user daemon-reload",
              "systemctl --user start db.service"}}),
       ""},
      {"keep-unchanged: a pod kept by --update whose service stopped is started", false,
       ShopPod("8080:80", "img:3"),
       [](FakeHost& fake) {
         AfterFirstPodRun(fake);
         // The pod's service is no longer active, so the walk has to start shop-pod.service, and
         // no separate start of db.service is expected. In the row before this one the service was
         // active and the opposite holds.
         fake.services["shop-pod.service"] = "failed";
       },
       [] {
         CreateOptions options = Update("db");
         options.keepUnchanged = true;
         return options;
       }(),
       join({takeDown("db", kRoot + "/shop"),
             {"write " + kRoot + "/shop/db.container", "systemctl --user daemon-reload",
              "systemctl --user start shop-pod.service"}}),
       ""},
      {"--update names the one container handled", false, kTwoChanged, afterFirst(false),
       Update("db"),
       join({takeDown("db", kRoot),
             {"write " + kRoot + "/db.container", "systemctl --user daemon-reload",
              "systemctl --user start db.service"}}),
       ""},
      {"--ignore leaves a container out, direct",
       true,
       kTwoChanged,
       afterFirst(true),
       Ignore("web"),
       {"podman rm -f db", runDb + "img:3"},
       ""},
      {"a pod named by digits keeps the users folder of that uid",
       true,
       PodDocument("4242"),
       [](FakeHost& fake) {
         Base(fake);
         // This folder sits where a legacy folder of a pod named 4242 would be, but a name of
         // digits there belongs to a uid. The expected list therefore has no removal, unlike the
         // row below for a pod named shop.
         fake.folders.insert(kUsers + "/4242");
       },
       {},
       {"podman pod create --name 4242 --replace -p 8080:80",
        "podman run --name=web -e=CONTAINER_NAME=web --label=CONTAINER_NAME='web' "
        "--label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin --pod=4242 --restart=always -d "
        "img:1"},
       ""},
      {"a pod named like the account's uid keeps its quadlet root",
       false,
       PodDocument(kUid),
       [](FakeHost& fake) { WithPodFolder(fake, kUid); },
       {},
       {"write " + kRoot + "/" + kUid + "/" + kUid + ".pod",
        "write " + kRoot + "/" + kUid + "/web.container", "systemctl --user daemon-reload",
        "systemctl --user start " + kUid + "-pod.service"},
       ""},
      {"a legacy pod folder is removed before the pod unit is written",
       false,
       PodDocument("shop"),
       [](FakeHost& fake) {
         WithPodFolder(fake, "shop");
         // The pod has a folder in the old place, directly under the users folder, besides the one
         // under the quadlet root. The old one goes first and is followed by a daemon-reload of
         // its own, before the new unit is written.
         fake.folders.insert(kUsers + "/shop");
         fake.files[kUsers + "/shop/shop.pod"] = "[Pod]\n";
       },
       {},
       {"remove -r " + kUsers + "/shop", "systemctl --user daemon-reload",
        "write " + kRoot + "/shop/shop.pod", "write " + kRoot + "/shop/web.container",
        "systemctl --user daemon-reload", "systemctl --user start shop-pod.service"},
       ""},
      {"a failed secret prompt leaves the old service running",
       false,
       kTwoChanged,
       [](FakeHost& fake) {
         AfterFirstRun(fake, false);
         // The first run has used the typed answer, so asking for s1 again ends in EOF. By then
         // web has been replaced on disk, while db has not been taken down: the secret is asked
         // for before the old service is stopped.
         fake.secrets.clear();
       },
       {},
       join({takeDown("web", kRoot), {"write " + kRoot + "/web.container", "ask for secret s1"}}),
       "Error reading password: EOF"},
      {"a failed secret prompt, direct",
       true,
       kTwo,
       [](FakeHost& fake) {
         Base(fake);
         // An empty answer is a prompt that worked and gave nothing. It has an error text of its
         // own, apart from the one for the end of input.
         fake.answers = {std::string("")};
       },
       {},
       join({{runWeb}, {"podman pull img:2", "ask for secret s1"}}),
       "No password provided"},
      {"a service that fails to start ends the run at its check",
       false,
       kTwo,
       [](FakeHost& fake) {
         Base(fake);
         // Here systemctl start itself succeeds and the service turns out to have failed when its
         // state is checked. The error comes from that check, and db.service is not started any
         // more.
         fake.stateAfterStart["web.service"] = "failed";
       },
       {},
       join({{"write " + kRoot + "/web.container"},
             firstRunSecret,
             {"write " + kRoot + "/db.container", "systemctl --user daemon-reload",
              "systemctl --user start web.service"}}),
       "Failed to check if container service web is active: exit status 3. Run 'systemctl "
       "--user status web' to debug"},
      {"a start that systemctl refuses",
       false,
       kTwo,
       [](FakeHost& fake) {
         Base(fake);
         // A failure is looked up by the exact command line. This one makes the start command
         // itself fail, so the error differs from the one in the row above, where the later check
         // finds the failure.
         fake.failures["systemctl --user start web.service"] = "exit status 1";
       },
       {},
       join({{"write " + kRoot + "/web.container"},
             firstRunSecret,
             {"write " + kRoot + "/db.container", "systemctl --user daemon-reload",
              "systemctl --user start web.service"}}),
       "Failed to start container service: exit status 1. Run 'systemctl --user status web' to "
       "debug"},
      {"no terminal: a missing secret ends the re-run before anything, units",
       false,
       kTwoChanged,
       [](FakeHost& fake) {
         AfterFirstRun(fake, false);
         fake.secrets.clear();
         // Without a terminal the missing secret is found before the first change, so expected is
         // empty and even web is untouched. With a terminal the same host gets as far as the
         // prompt, with web already replaced.
         fake.terminal = false;
       },
       {},
       {},
       kNoTerminal},
      {"no terminal: a missing secret ends the re-run before anything, direct",
       true,
       kTwoChanged,
       [](FakeHost& fake) {
         AfterFirstRun(fake, true);
         fake.secrets.clear();
         fake.terminal = false;
       },
       {},
       {},
       kNoTerminal},
      {"secrets file: a missing secret is created from it, no prompt, direct", true, kTwo,
       [](FakeHost& fake) {
         Base(fake);
         // With no terminal a prompt would fail, so success shows that the value came from the
         // file. The secret is created ahead of the first container, unlike a typed one, which is
         // asked for when the walk reaches its user.
         fake.terminal = false;
       },
       WithSecrets({}, "s1: from-file\n"),
       join(
           {kKeyMade, {"podman secret create s1 -", runWeb, "podman pull img:2", runDb + "img:2"}}),
       ""},
      // s1 was typed at the first run: it has no label, so it is replaced once.
      {"secrets file: another value replaces the secret and restarts its user, keep-unchanged",
       false, kTwo, afterFirst(false), WithSecrets(KeepUnchanged(), "s1: new-value\n"),
       join({kKeyMade,
             {"podman secret create --replace s1 -"},
             takeDown("db", kRoot),
             {"write " + kRoot + "/db.container", "systemctl --user daemon-reload",
              "systemctl --user start db.service"}}),
       ""},
  };
}

class CreateWalkTest : public testing::TestWithParam<Scenario> {};

TEST_P(CreateWalkTest, MakesExactlyTheseChanges) {
  const Scenario& s = GetParam();
  FakeHost fake;
  s.setup(fake);
  // The setup may have run a walk on the same fake, so the length of the list before the run marks
  // where this run's own changes begin.
  const size_t before = fake.actions().size();
  Outcome outcome = RunOn(fake, s.document, s.options, s.direct);
  outcome.actions.erase(outcome.actions.begin(), outcome.actions.begin() + before);
  EXPECT_EQ(outcome.error, s.error);
  EXPECT_EQ(outcome.actions, s.expected);
}

TEST_P(CreateWalkTest, DryRunPredictsTheRun) {
  const Scenario& s = GetParam();
  FakeHost fake;
  s.setup(fake);
  const size_t before = fake.actions().size();
  // The dry host wraps the fake and keeps its own list, which starts empty after the setup. That
  // is why the prediction is compared without cutting anything off, and why the fake's list must
  // keep its length.
  host::DryRunHost dry(fake);
  const Outcome predicted = Walk(dry, s.document, s.options, s.direct,
                                 [&]() -> const host::Actions& { return dry.actions(); });
  EXPECT_EQ(fake.actions().size(), before) << "the dry run changed the host";
  // A run that fails at a change (a prompt, a start) stops there; the dry
  // run cannot know and goes on, so the run's changes are where it begins.
  if (s.error.empty()) {
    EXPECT_EQ(predicted.error, "");
    EXPECT_EQ(predicted.actions, s.expected);
  } else {
    // The size is asserted first because the range below would run past the end of a shorter list.
    ASSERT_GE(predicted.actions.size(), s.expected.size());
    EXPECT_EQ(host::Actions(predicted.actions.begin(),
                            predicted.actions.begin() + static_cast<long>(s.expected.size())),
              s.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CreateWalkTest, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return TestName(info.param.name);
                         });

// The settle window: every service is watched for the usual four seconds
// after the one start, unless one fails first.
TEST(CreateWalk, StartTogetherWaitsOneWindowForAll) {
  // A change says after how many milliseconds a service takes on which state. The expected waits
  // follow from it: 4000 with no change, 1000 when web fails at 1000, and 2250 when db fails at
  // 2250, so a failure ends the window for both services.
  struct Case {
    std::map<std::string, std::pair<unsigned, std::string>> changes;
    unsigned waited;
  };
  for (const Case& c : {Case{{}, 4000}, Case{{{"web.service", {1000, "failed"}}}, 1000},
                        Case{{{"db.service", {2250, "failed"}}}, 2250}}) {
    FakeHost fake;
    Base(fake);
    fake.stateAfterWait = c.changes;
    const Outcome outcome = RunOn(fake, kTwo, Together(), false);
    EXPECT_EQ(fake.slept(), c.waited);
    EXPECT_EQ(outcome.error.empty(), c.changes.empty()) << outcome.error;
  }
}

// Each read of the states takes time of its own: the window is measured on
// the clock, so the pauses add up to less than it and the last read still
// comes after the whole window.
TEST(CreateWalk, StartTogetherMeasuresTheWindowWhenReadsTakeTime) {
  // Adds 90 ms to the clock at each read of the states, without any sleep. Ten reads, for
  // instance, use up 900 ms of the window, so a walk that just added up its pauses would sleep the
  // full 4000 and fail the first check below.
  struct SlowReads : FakeHost {
    uint64_t spent = 0;
    uint64_t lastRead = 0;
    uint64_t Milliseconds() override { return FakeHost::Milliseconds() + spent; }
    base::RunResult ServiceStates(const std::vector<std::string>& services) override {
      spent += 90;
      // Taken after the 90 ms were added, so it is the time at which the answer arrives, not the
      // time of the question.
      lastRead = Milliseconds();
      return FakeHost::ServiceStates(services);
    }
  } fake;
  Base(fake);
  ASSERT_EQ(RunOn(fake, kTwo, Together(), false).error, "");
  EXPECT_LT(fake.slept(), 4000u);
  EXPECT_GE(fake.lastRead, 4000u);
}

// With --start-together Podman is asked about each image once a run; without
// it, once a container.
TEST(CreateWalk, StartTogetherAsksAboutEachImageOnce) {
  // Counts the questions and passes them on, so the fake's answers, and with them the pulls, stay
  // as they are without the counting.
  struct CountingImages : FakeHost {
    std::map<std::string, int> asked;
    bool ImageExists(const std::string& image) override {
      ++asked[image];
      return FakeHost::ImageExists(image);
    }
  };
  const std::string three =
      "containers:\n  a: {image: img:1}\n  b: {image: img:2}\n"
      "  c: {image: img:1}\n";
  for (const bool together : {true, false}) {
    CountingImages fake;
    Base(fake);
    const Outcome outcome = RunOn(fake, three, together ? Together() : CreateOptions{}, false);
    ASSERT_EQ(outcome.error, "");
    // a and c share img:1, so the count is 1 with the flag and 2 without it. img:2 has one user
    // and is asked about once in both passes.
    EXPECT_EQ(fake.asked, (std::map<std::string, int>{{"img:1", together ? 1 : 2}, {"img:2", 1}}));
    // img:2 was pulled once either way.
    EXPECT_EQ(std::count(outcome.actions.begin(), outcome.actions.end(), "podman pull img:2"), 1);
  }
}

// The value once in the fake's secret store, a label that holds it, and a
// second run with the same file that changes nothing.
TEST(CreateWalk, ASecretFromTheFileIsLabelledAndLeftAloneNextTime) {
  FakeHost fake;
  Base(fake);
  fake.terminal = false;
  // The spaces show that the value reaches the secret whole. The second entry belongs to no
  // container of the document, so no secret may be created for it.
  const CreateOptions options = WithSecrets(KeepUnchanged(), "s1: \"v a l\"\nunused: x\n");
  ASSERT_EQ(RunOn(fake, kTwo, options, false).error, "");
  EXPECT_EQ(fake.secretValues["s1"], "v a l");
  EXPECT_EQ(fake.secrets.count("unused"), 0u);
  const std::string label = fake.secretLabels["s1"];
  // Searching backwards from position 0 can match at the very start alone, so this checks the
  // beginning of the label. The check after it makes sure that the secret's text cannot be read
  // from the label.
  EXPECT_EQ(label.rfind(std::string(podman::kValueLabel) + "=v1:", 0), 0u) << label;
  EXPECT_EQ(label.find("v a l"), std::string::npos);
  EXPECT_EQ(fake.modes[kState + "/marvik/secret-label.key"], 0600u);

  const size_t before = fake.actions().size();
  ASSERT_EQ(RunOn(fake, kTwo, options, false).error, "");
  // The label tells the second run that the file still holds the same value, so s1 is not replaced
  // and db is not restarted. What remains is a daemon-reload, which is an action but leaves
  // nothing on the host.
  EXPECT_EQ(host::Actions(fake.actions().begin() + static_cast<long>(before), fake.actions().end()),
            host::Actions{"systemctl --user daemon-reload"});  // changes nothing that stays
}

// A run changed the host when something of it stays there: a pull that
// failed or a unit that could not be written left nothing behind.
TEST(CreateWalk, ChangedCountsWhatStays) {
  struct Case {
    std::string what;
    std::string document;
    std::function<void(FakeHost&)> setup;
    CreateOptions options;
    bool changed;
  };
  auto pullFails = [](FakeHost& fake) {
    Base(fake);
    fake.failures["podman pull img:2"] = "exit status 125";
  };
  // The first two rows fail at the same pull and differ in what came before it. With db alone
  // nothing has been written yet; with kTwo the unit of web is already on disk, since img:1 needs
  // no pull.
  const std::vector<Case> cases = {
      {"a failed pull first", "containers:\n  db:\n    image: img:2\n", pullFails, {}, false},
      {"a failed pull after a unit was written", kTwo, pullFails, {}, true},
      {"a pod unit that cannot be written", PodDocument("shop"), Base, {}, false},
      {"an unchanged pod re-run", ShopPod("8080:80", "img:1"), AfterFirstPodRun, KeepUnchanged(),
       false},
      {"a pod re-run with a changed member", ShopPod("8080:80", "img:3"), AfterFirstPodRun,
       KeepUnchanged(), true},
  };
  for (const Case& c : cases) {
    FakeHost fake;
    c.setup(fake);
    // The recording starts after the setup, so its list holds this run's actions alone. The error
    // of the run is not looked at: what counts is whether the actions left something behind.
    host::RecordingHost recording(fake);
    Walk(recording, c.document, c.options, false,
         [&]() -> const host::Actions& { return recording.actions(); });
    EXPECT_EQ(host::ChangedAnything(recording.actions()), c.changed) << c.what;
  }
}

TEST(CreateWalk, ADocumentThatFailsItsChecksChangesNothing) {
  FakeHost fake;
  Base(fake);
  // The broken serviceArgs belong to the second container. web is valid and comes first, but it
  // must not be run either, so the whole document has to be checked before the first change.
  const Outcome outcome = RunOn(fake, R"(
containers:
  web:
    image: img:1
  db:
    image: img:2
    serviceArgs: "'unbalanced"
)",
                                {}, true);
  EXPECT_NE(outcome.error, "");
  EXPECT_EQ(outcome.actions, host::Actions{});
}

TEST(CreateWalk, TheDocumentIsReadAgainAfterTheInitCommands) {
  // The init command is faked, so the test rewrites the file where the
  // command would: between the two reads, through a failure that the fake
  // reports only after the rewrite.
  FakeHost fake;
  Base(fake);
  // The test picks the path itself and calls CreateWalk directly, because the faked command must
  // know which file to rewrite; the Walk helper chooses its own name.
  const std::string path = testing::TempDir() + "reread_" + std::to_string(::getpid()) + ".yaml";
  std::ofstream(path) << "init:\n  commands: [complete]\ncontainers: {}\n";
  struct Rewriting : FakeHost {
    std::string path;
    base::RunResult RunInitCommand(const std::string& command) override {
      // The first version of the document has no containers, so the podman run expected below can
      // come from the second read alone.
      std::ofstream(path) << "containers:\n  web:\n    image: img:1\n";
      return FakeHost::RunInitCommand(command);
    }
  } rewriting;
  Base(rewriting);
  rewriting.path = path;
  const log::Logger logger(log::Level::Error, "");
  Report report;
  CreateOptions options;
  options.config = path;
  ASSERT_TRUE(CreateWalk({logger, rewriting, report}, options, true).ok());
  ::unlink(path.c_str());
  EXPECT_EQ(rewriting.actions(),
            (host::Actions{"bash -c complete",
                           "podman run --name=web -e=CONTAINER_NAME=web "
                           "--label=CONTAINER_NAME='web' --label=RUNNING_IN_SYSTEMD=false "
                           "--tz=Europe/Berlin --restart=always -d img:1"}));
}

// --rollback: the exact changes of a failed run and of its undoing, and the
// host it leaves: the previous units byte for byte with their modes and
// their services active, or the previous containers back under their names.
CreateOptions Rollback() {
  CreateOptions options;
  options.rollback = true;
  return options;
}

// Differs from kTwo in the image of web, the first container. The failure therefore falls on a
// container that had a working predecessor, while db has the same content as before.
constexpr const char* kTwoBroken = R"(
containers:
  web:
    image: img:9
    ports: ["8080:80"]
  db:
    image: img:2
    secrets: [s1]
)";

// There are no ports, so the pod's part is the same for every image and a second run changes just
// the member.
std::string PodWith(const std::string& image) {
  return "pod:\n  name: shop\ncontainers:\n  web:\n    image: " + image + "\n";
}

struct RollbackCase {
  std::string name;
  bool direct;
  std::string document;
  std::function<void(FakeHost&)> setup;
  host::Actions expected;
  std::string error;
  std::function<void(const FakeHost&)> after;  // what the host holds at the end
};

std::vector<RollbackCase> RollbackCases() {
  const std::string web = kRoot + "/web.container";
  const std::string db = kRoot + "/db.container";
  // Used both as the key of a failure and as an expected action, so it has to match the command
  // the walk builds character by character.
  const std::string runWeb9 =
      "podman run --name=web -e=CONTAINER_NAME=web --label=CONTAINER_NAME='web' "
      "--label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin -p=8080:80 --restart=always -d img:9";
  const std::string checkWeb =
      "Failed to check if container service web is active: exit status 3. Run 'systemctl "
      "--user status web' to debug";
  // After a first run of kTwo whose units have mode 0640; img:9 fails to run.
  auto previousRun = [=](bool direct) {
    return [=](FakeHost& fake) {
      AfterFirstRun(fake, direct);
      // With the image present there is no pull, so the run gets as far as replacing web before it
      // fails.
      fake.images.insert("img:9");
      // The modes are set by hand after the first run, so that finding 0640 afterwards proves that
      // the rollback restored the mode together with the text.
      fake.modes[web] = 0640;
      fake.modes[db] = 0640;
      // The failure depends on the unit's content and not on the service's name: web fails with
      // img:9 and can start again once its unit with img:1 is back. The line after it arranges the
      // failure for direct mode.
      fake.stateIfUnitHas["Image=img:9"] = "failed";
      fake.failures[runWeb9] = "exit status 125";
    };
  };
  auto takeDown = [](const std::string& name, const std::string& path) -> host::Actions {
    return {"systemctl --user stop " + name + ".service",
            "systemctl --user disable " + name + ".service", "remove " + path,
            "systemctl --user daemon-reload"};
  };
  auto join = [](std::vector<host::Actions> parts) {
    host::Actions all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  auto unitsAsBefore = [=](const FakeHost& fake) {
    FakeHost before;
    // A second fake goes through the same first run and serves as the reference, so the comparison
    // covers the full set of unit files and would also show one left over.
    AfterFirstRun(before, false);
    EXPECT_EQ(fake.files, before.files);
    EXPECT_EQ(fake.modes.at(web), 0640U);
    EXPECT_EQ(fake.modes.at(db), 0640U);
    EXPECT_EQ(fake.services.at("web.service"), "active");
    EXPECT_EQ(fake.services.at("db.service"), "active");
  };
  // Undoing a run of units follows one order: stop this run's services in reverse, put back or
  // remove the files, reload once, then start the previous services. In the first row db stops
  // before web, and web starts before db, though db.service had not been started by the failed
  // run.
  return {
      {"units: a replaced service fails its check", false, kTwoBroken, previousRun(false),
       join({takeDown("web", web),
             {"write " + web},
             takeDown("db", db),
             {"write " + db, "systemctl --user daemon-reload", "systemctl --user start web.service",
              // undone: members of this run stopped, files put back, old services started
              "systemctl --user stop db.service", "systemctl --user stop web.service",
              "write " + web, "write " + db, "systemctl --user daemon-reload",
              "systemctl --user start web.service", "systemctl --user start db.service"}}),
       checkWeb, unitsAsBefore},
      {"units: a start that systemctl refuses", false, kTwoBroken,
       [=](FakeHost& fake) {
         previousRun(false)(fake);
         // web has to come up this time, so the rule about its image is dropped. The failure is
         // tied to the start command of db and hits it twice, in the run and in the rollback. The
         // error then carries both the original failure and what could not be brought back.
         fake.stateIfUnitHas.clear();
         fake.failures["systemctl --user start db.service"] = "exit status 1";
       },
       join({takeDown("web", web),
             {"write " + web},
             takeDown("db", db),
             {"write " + db, "systemctl --user daemon-reload", "systemctl --user start web.service",
              "systemctl --user start db.service", "systemctl --user stop db.service",
              "systemctl --user stop web.service", "write " + web, "write " + db,
              "systemctl --user daemon-reload", "systemctl --user start web.service",
              "systemctl --user start db.service"}}),
       "Failed to start container service: exit status 1. Run 'systemctl --user status db' to "
       "debug (rollback incomplete: Failed to start db.service: exit status 1; Rolled back "
       "container db: its previous unit is back, but db.service is not active)",
       [](const FakeHost& fake) {
         EXPECT_EQ(fake.services.at("web.service"), "active");
         EXPECT_NE(fake.services.at("db.service"), "active");
       }},
      {"units: a first run that fails leaves no unit behind",
       false,
       kTwoBroken,
       [](FakeHost& fake) {
         Base(fake);
         fake.images.insert("img:9");
         // There are no previous units here, so undoing means removing both files and starting
         // nothing. The secret made on the way is not undone.
         fake.stateIfUnitHas["Image=img:9"] = "failed";
       },
       {"write " + web, "podman pull img:2", "ask for secret s1", "podman secret create s1 -",
        "write " + db, "systemctl --user daemon-reload", "systemctl --user start web.service",
        "systemctl --user stop db.service", "systemctl --user stop web.service", "remove " + web,
        "remove " + db, "systemctl --user daemon-reload"},
       checkWeb,
       [](const FakeHost& fake) {
         EXPECT_TRUE(fake.files.empty());
         EXPECT_EQ(fake.secrets, std::set<std::string>{"s1"});  // secrets stay
       }},
      {"units: a pod and its member roll back as one set",
       false,
       PodWith("img:9"),
       [](FakeHost& fake) {
         WithPodFolder(fake, "shop");
         fake.images.insert("img:9");
         ASSERT_EQ(RunOn(fake, PodWith("img:1"), {}, false).error, "");
         // Within the pod the undoing stops the member before the pod and starts the pod before
         // the member. shop.pod is written back too, although its text is the same in both runs.
         fake.stateIfUnitHas["Image=img:9"] = "failed";
       },
       {"write " + kRoot + "/shop/shop.pod", "systemctl --user stop web.service",
        "systemctl --user disable web.service", "remove " + kRoot + "/shop/web.container",
        "systemctl --user daemon-reload", "write " + kRoot + "/shop/web.container",
        "systemctl --user daemon-reload", "systemctl --user start shop-pod.service",
        "systemctl --user stop web.service", "systemctl --user stop shop-pod.service",
        "write " + kRoot + "/shop/shop.pod", "write " + kRoot + "/shop/web.container",
        "systemctl --user daemon-reload", "systemctl --user start shop-pod.service",
        "systemctl --user start web.service"},
       checkWeb,
       [](const FakeHost& fake) {
         EXPECT_NE(fake.files.at(kRoot + "/shop/web.container").find("Image=img:1"),
                   std::string::npos);
         EXPECT_EQ(fake.services.at("web.service"), "active");
         EXPECT_EQ(fake.services.at("shop-pod.service"), "active");
       }},
      {"direct: a podman run that fails brings the previous container back",
       true,
       kTwoBroken,
       previousRun(true),
       {"podman stop web", "podman rename web web.marvik-previous", runWeb9,
        "podman rename web.marvik-previous web", "podman start web"},
       "Error creating container: exit status 125\nOutput:\nexit status 125",
       [](const FakeHost& fake) {
         // The previous container was kept under the name web.marvik-previous. Afterwards the
         // plain names must be back with no leftover, and web must be running, which is why it is
         // started after the rename.
         EXPECT_EQ(fake.containers, (std::set<std::string>{"db", "web"}));
         EXPECT_TRUE(fake.stopped.empty());
       }},
      {"direct: a stopped container comes back stopped",
       true,
       kTwoBroken,
       [=](FakeHost& fake) {
         previousRun(true)(fake);
         // web was already stopped before the run. The expected list therefore ends at the rename:
         // a rollback restores the earlier state and does not start what was not running.
         fake.stopped.insert("web");
       },
       {"podman stop web", "podman rename web web.marvik-previous", runWeb9,
        "podman rename web.marvik-previous web"},
       "Error creating container: exit status 125\nOutput:\nexit status 125",
       [](const FakeHost& fake) { EXPECT_EQ(fake.stopped, std::set<std::string>{"web"}); }},
      {"direct: on success the kept containers go",
       true,
       kTwoChanged,
       previousRun(true),
       {"podman stop web", "podman rename web web.marvik-previous",
        "podman run --name=web -e=CONTAINER_NAME=web --label=CONTAINER_NAME='web' "
        "--label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin -p=8080:80 --restart=always -d "
        "img:1",
        "podman stop db", "podman rename db db.marvik-previous",
        "podman run --name=db -e=CONTAINER_NAME=db --label=CONTAINER_NAME='db' "
        "--label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin --secret=s1 --restart=always -d "
        "img:3",
        "podman rm -f web.marvik-previous", "podman rm -f db.marvik-previous"},
       "",
       [](const FakeHost& fake) {
         // Both previous containers are kept until the last new one runs, since a failure of db
         // would still need web's old container. Removing them right after their own replacement
         // would leave nothing to go back to.
         EXPECT_EQ(fake.containers, (std::set<std::string>{"db", "web"}));
       }},
      {"direct: a pod created by a failed run goes with its containers",
       true,
       PodWith("img:9"),
       [](FakeHost& fake) {
         Base(fake);
         fake.images.insert("img:9");
         // The pod was created by this run, so a single podman pod rm -f undoes it together with
         // what is in it, and no container is removed separately.
         fake.failures
             ["podman run --name=web -e=CONTAINER_NAME=web --label=CONTAINER_NAME='web' "
              "--label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin --pod=shop --restart=always "
              "-d img:9"] = "exit status 125";
       },
       {"podman pod create --name shop --replace",
        "podman run --name=web -e=CONTAINER_NAME=web --label=CONTAINER_NAME='web' "
        "--label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin --pod=shop --restart=always -d "
        "img:9",
        "podman pod rm -f shop"},
       "Error creating container: exit status 125\nOutput:\nexit status 125",
       [](const FakeHost& fake) {
         EXPECT_TRUE(fake.pods.empty());
         EXPECT_TRUE(fake.containers.empty());
       }},
      {"units: a failure before any unit changed undoes nothing",
       false,
       kTwoBroken,
       [=](FakeHost& fake) {
         previousRun(false)(fake);
         // Without the image the walk has to pull it first, and that fails before web is taken
         // down. No unit has been touched, so there must be no stop, write or start at all.
         fake.images.erase("img:9");
         fake.failures["podman pull img:9"] = "exit status 125";
       },
       {"podman pull img:9"},
       "Failed to pull image img:9: exit status 125\nOutput:\nexit status 125",
       unitsAsBefore},
      {"direct: an existing pod that would be created again stops the run before any change",
       true,
       PodWith("img:1"),
       [](FakeHost& fake) {
         Base(fake);
         // Creating the pod uses --replace, which would remove the existing pod and its containers
         // with no way back. The run is therefore refused before its first change.
         fake.pods.insert("shop");
         fake.containers.insert("web");
       },
       {},
       "--rollback cannot keep pod shop without systemd: creating it again replaces the pod and "
       "its containers; use --update to replace its containers only, or run without --rollback",
       [](const FakeHost& fake) { EXPECT_EQ(fake.pods, std::set<std::string>{"shop"}); }},
      {"direct: a container left aside by an earlier run stops the run before any change",
       true,
       kTwoBroken,
       [=](FakeHost& fake) {
         previousRun(true)(fake);
         // The name under which web would be set aside is taken. Going on would collide with that
         // container, so the run stops and leaves all three containers in place.
         fake.containers.insert("web.marvik-previous");
       },
       {},
       "Container web.marvik-previous is left from an earlier --rollback run; remove it, or "
       "rename it back to web, before this run",
       [](const FakeHost& fake) {
         EXPECT_EQ(fake.containers, (std::set<std::string>{"db", "web", "web.marvik-previous"}));
       }},
  };
}

class RollbackTest : public testing::TestWithParam<RollbackCase> {};

TEST_P(RollbackTest, UndoesExactlyThisRun) {
  const RollbackCase& c = GetParam();
  FakeHost fake;
  c.setup(fake);
  const size_t before = fake.actions().size();
  Outcome outcome = RunOn(fake, c.document, Rollback(), c.direct);
  outcome.actions.erase(outcome.actions.begin(), outcome.actions.begin() + before);
  EXPECT_EQ(outcome.error, c.error);
  EXPECT_EQ(outcome.actions, c.expected);
  // The list of actions shows what was done; this looks at the state it left, for instance whether
  // the old services are active again.
  c.after(fake);
}

INSTANTIATE_TEST_SUITE_P(Rollback, RollbackTest, testing::ValuesIn(RollbackCases()),
                         [](const testing::TestParamInfo<RollbackCase>& info) {
                           return TestName(info.param.name);
                         });

// With --start-together a failure in the window rolls back every service of
// the run, those that came up too.
TEST(CreateWalk, StartTogetherRollsBackTheWholeSet) {
  FakeHost fake;
  AfterFirstRun(fake, false);
  fake.images.insert("img:9");
  // A copy of the units from the first run, taken before the failing one, so the check below
  // compares the texts themselves.
  const std::map<std::string, std::string> before = fake.files;
  fake.stateIfUnitHas["Image=img:9"] = "failed";
  CreateOptions options = Together();
  options.rollback = true;
  const Outcome outcome = RunOn(fake, kTwoBroken, options, false);
  EXPECT_EQ(outcome.error,
            "Failed to check if container service web is active: exit status 3. Run 'systemctl "
            "--user status web' to debug");
  EXPECT_EQ(fake.files, before);
  EXPECT_EQ(fake.services.at("web.service"), "active");
  EXPECT_EQ(fake.services.at("db.service"), "active");
  // The undoing is the last seven actions: two stops, two writes, one reload and two starts.
  // Counting from the end leaves out the failed run's own changes, and db is among those undone
  // although nothing was wrong with it.
  const host::Actions undone(outcome.actions.end() - 7, outcome.actions.end());
  EXPECT_EQ(undone,
            (host::Actions{"systemctl --user stop db.service", "systemctl --user stop web.service",
                           "write " + kRoot + "/web.container", "write " + kRoot + "/db.container",
                           "systemctl --user daemon-reload", "systemctl --user start web.service",
                           "systemctl --user start db.service"}));
}

}  // namespace
}  // namespace marvik::deploy
