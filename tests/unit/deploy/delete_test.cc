// delete container and delete pod against the in-memory host.
#include "deploy/delete.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "host/fake_host.h"

namespace marvik::deploy {
namespace {

using host::FakeHost;

// Runs container and pod deletion against a FakeHost and compares the recorded actions, in order,
// and the returned error with exact expectations. Each test first fills the fake with folders,
// unit files, service states and containers, may plant a failure under the text of an action, and
// then makes one call. The command strings are therefore the contract: a reordered or extra
// command fails a test just as a missing one does.
const std::string kUsers = "/etc/containers/systemd/users";
const std::string kRoot = kUsers + "/" + std::to_string(::getuid());

struct Case {
  std::string name;
  // One string as the caller passes it, which DeleteContainers splits and trims itself: "web,db"
  // deletes two containers and " web " deletes web.
  std::string names;
  bool direct;
  std::function<void(FakeHost&)> setup;
  host::Actions expected;
  // Empty when the call must succeed; otherwise the whole error message.
  std::string error;
};

// web has a unit in the pod folder shop and a running service.
void WebInShop(FakeHost& fake) {
  fake.folders = {kUsers, kRoot, kRoot + "/shop"};
  fake.files[kRoot + "/shop/web.container"] = "[Container]\n";
  fake.services["web.service"] = "active";
  // db has neither a unit nor a service here, so deleting it shows the path that needs podman
  // alone.
  fake.containers = {"web", "db"};
}

class DeleteContainersTest : public testing::TestWithParam<Case> {};

TEST_P(DeleteContainersTest, MakesExactlyTheseChanges) {
  const Case& c = GetParam();
  FakeHost fake;
  c.setup(fake);
  const log::Logger logger(log::Level::Error, "");
  Report report;
  const base::Status status = DeleteContainers({logger, fake, report}, c.names, c.direct);
  EXPECT_EQ(status ? "" : status.error(), c.error);
  EXPECT_EQ(fake.actions(), c.expected);
}

// Stop and disable come while the unit file still exists, and the reload after its removal, since
// systemd keeps what it generated from a unit until it reloads. The list reads kRoot during static
// initialisation, so it has to stay below that constant.
const host::Actions kTakeDownWeb = {
    "systemctl --user stop web.service", "systemctl --user disable web.service",
    "remove " + kRoot + "/shop/web.container", "systemctl --user daemon-reload"};

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteContainersTest,
    testing::Values(
        Case{"unit in a pod folder, then the container", "web", false, WebInShop,
             [] {
               host::Actions a = kTakeDownWeb;
               a.push_back("podman rm -f web");
               a.push_back("systemctl --user reset-failed web.service");
               return a;
             }(),
             ""},
        Case{"a legacy unit that cannot be removed stops everything first",
             "web",
             false,
             [](FakeHost& fake) {
               WebInShop(fake);
               fake.files[kUsers + "/web.container"] = "[Container]\n";
               // The key must equal the action's text exactly. The planted message then returns
               // behind "Failed to delete file ...: ", and the failed attempt itself is still
               // recorded, which is why one action is expected although nothing was deleted.
               fake.failures["remove " + kUsers + "/web.container"] =
                   "remove " + kUsers + "/web.container: permission denied";
             },
             {"remove " + kUsers + "/web.container"},
             "Failed to delete file " + kUsers + "/web.container: remove " + kUsers +
                 "/web.container: permission denied"},
        Case{"a service the manager never loaded only loses its unit",
             " web ",
             false,
             [](FakeHost& fake) {
               WebInShop(fake);
               // The unit file stays while the service is unknown: stop is still tried, but no
               // disable may follow it.
               fake.services.clear();
             },
             {"systemctl --user stop web.service", "remove " + kRoot + "/shop/web.container",
              "systemctl --user daemon-reload", "podman rm -f web",
              "systemctl --user reset-failed web.service"},
             ""},
        Case{"a legacy unit alone: its service may still be stopping once the container went",
             "web",
             false,
             [](FakeHost& fake) {
               fake.folders = {kUsers, kRoot};
               // This unit lies directly in the shared users folder, not under kRoot. Its service
               // is stopped only after the container is removed, unlike that of a unit in the
               // user's own folder.
               fake.files[kUsers + "/web.container"] = "[Container]\n";
               fake.services["web.service"] = "active";
               fake.containers = {"web"};
             },
             {"remove " + kUsers + "/web.container", "systemctl --user daemon-reload",
              "podman rm -f web", "systemctl --user stop web.service",
              "systemctl --user reset-failed web.service"},
             ""},
        Case{"no unit, no service to forget", "db", false, WebInShop, {"podman rm -f db"}, ""},
        Case{"direct mode takes no service down",
             "web,db",
             true,
             WebInShop,
             {"podman rm -f web", "podman rm -f db"},
             ""},
        Case{"every name is checked before the first is deleted",
             "web,-bad",
             false,
             WebInShop,
             {},
             "Invalid container name \"-bad\": it must not be empty, \".\" or \"..\" and must "
             "not contain \"/\"; it must begin with a letter or a digit and hold only letters, "
             "digits, \"_\", \".\" and \"-\""}),
    [](const testing::TestParamInfo<Case>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them
      // unique, so two case names must not differ in punctuation alone. "folder, then" becomes
      // "folder__then", as comma and space are each replaced.
      std::string name;
      // The cast matters because isalnum is undefined for negative char values.
      for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// A service whose unit went and that failed (its container removed under it,
// or a stop that ended it with an error) is forgotten; one the manager never
// loaded needs nothing; any other failure of the reset fails the run.
TEST(DeleteContainers, ForgetsTheServiceWhoseUnitWent) {
  struct Row {
    std::string state;    // of web.service before; "" when not loaded
    std::string failure;  // of the reset, injected
    std::string error;
  };
  for (const Row& row : std::vector<Row>{
           {"failed", "", ""},
           {"active", "", ""},
           {"", "", ""},
           {"failed", "exit status 1", "Failed to reset service web.service: exit status 1"},
       }) {
    SCOPED_TRACE(row.state + "|" + row.failure);
    FakeHost fake;
    WebInShop(fake);
    // Drops the "active" state that WebInShop set, so that the row with an empty state really
    // starts without the service.
    fake.services.clear();
    if (!row.state.empty()) fake.services["web.service"] = row.state;
    if (!row.failure.empty()) {
      fake.failures["systemctl --user reset-failed web.service"] = row.failure;
    }
    const log::Logger logger(log::Level::Error, "");
    Report report;
    const base::Status status = DeleteContainers({logger, fake, report}, "web", false);
    EXPECT_EQ(status ? "" : status.error(), row.error);
    // Holds for the failing row too: the reset runs after podman rm, so its error leaves the
    // container already deleted.
    EXPECT_EQ(fake.containers.count("web"), 0U);
    if (row.error.empty()) {
      // Left out for the failing row, where the service was not reset. In the row that never
      // loaded it, this holds from the start.
      EXPECT_EQ(fake.services.count("web.service"), 0U);
    }
  }
}

TEST(DeletePod, RemovesTheFolderOfUnitsThenThePodThenForgetsItsServices) {
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "systemd");
    FakeHost fake;
    WebInShop(fake);
    fake.files[kRoot + "/shop/shop.pod"] = "[Pod]\n";
    // Not a unit of ours: systemctl would read the name as a pattern.
    fake.files[kRoot + "/shop/*.container"] = "[Container]\n";
    // Replaces the state from WebInShop. The names follow from the files in the folder:
    // web.container gives web.service, and shop.pod gives shop-pod.service.
    fake.services = {{"web.service", "failed"}, {"shop-pod.service", "failed"}};
    fake.pods = {"shop"};
    const log::Logger logger(log::Level::Error, "");
    Report report;
    ASSERT_TRUE(DeletePod({logger, fake, report}, "shop", direct).ok());
    // Both modes share these three steps, so direct mode also removes the folder of units and
    // reloads the manager. The file *.container goes with the folder and must cause no systemctl
    // call of its own.
    host::Actions expected{"remove -r " + kRoot + "/shop", "systemctl --user daemon-reload",
                           "podman pod rm -f shop"};
    // Only systemd mode goes on to the services, once the pod is gone, and finishes stop and reset
    // for one before it turns to the next.
    if (!direct) {
      for (const char* service : {"web.service", "shop-pod.service"}) {
        expected.push_back("systemctl --user stop " + std::string(service));
        expected.push_back("systemctl --user reset-failed " + std::string(service));
      }
      EXPECT_TRUE(fake.services.empty());
    }
    EXPECT_EQ(fake.actions(), expected);
    EXPECT_EQ(fake.pods.count("shop"), 0U);
  }
}

}  // namespace
}  // namespace marvik::deploy
