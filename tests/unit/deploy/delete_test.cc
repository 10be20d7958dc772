// delete container and delete pod against the in-memory host.
#include "deploy/delete.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "host/fake_host.h"

namespace marvik::deploy {
namespace {

using host::FakeHost;

const std::string kUsers = "/etc/containers/systemd/users";
const std::string kRoot = kUsers + "/" + std::to_string(::getuid());

struct Case {
  std::string name;
  std::string names;
  bool direct;
  std::function<void(FakeHost&)> setup;
  host::Actions expected;
  std::string error;
};

// web has a unit in the pod folder shop and a running service.
void WebInShop(FakeHost& fake) {
  fake.folders = {kUsers, kRoot, kRoot + "/shop"};
  fake.files[kRoot + "/shop/web.container"] = "[Container]\n";
  fake.services["web.service"] = "active";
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
               return a;
             }(),
             ""},
        Case{"a legacy unit that cannot be removed stops everything first",
             "web",
             false,
             [](FakeHost& fake) {
               WebInShop(fake);
               fake.files[kUsers + "/web.container"] = "[Container]\n";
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
               fake.services.clear();
             },
             {"systemctl --user stop web.service", "remove " + kRoot + "/shop/web.container",
              "systemctl --user daemon-reload", "podman rm -f web"},
             ""},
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
      std::string name;
      for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(DeletePod, RemovesTheFolderOfUnitsThenThePod) {
  FakeHost fake;
  WebInShop(fake);
  fake.pods = {"shop"};
  const log::Logger logger(log::Level::Error, "");
  Report report;
  ASSERT_TRUE(DeletePod({logger, fake, report}, "shop").ok());
  EXPECT_EQ(fake.actions(),
            (host::Actions{"remove -r " + kRoot + "/shop", "systemctl --user daemon-reload",
                           "podman pod rm -f shop"}));
  EXPECT_EQ(fake.pods.count("shop"), 0U);
}

}  // namespace
}  // namespace marvik::deploy
