#include "quadlet/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace marvik::quadlet {
namespace {

TEST(Paths, QuadletRootPodFoldersAndUnits) {
  const std::string users = "/etc/containers/systemd/users";
  const std::string root = users + "/" + std::to_string(::getuid());
  config::ContainerDefinition web;
  web.name = "web";
  EXPECT_EQ(ContainerUnitPath(web, ""), root + "/web.container");
  EXPECT_EQ(ContainerUnitPath(web, "mypod"), root + "/mypod/web.container");
  EXPECT_EQ(PodUnitPath("mypod"), root + "/mypod/mypod.pod");
  EXPECT_EQ(UserPodFolder("mypod").path, root + "/mypod");
  EXPECT_EQ(AllUsersPodFolder("mypod").path, users + "/mypod");
  EXPECT_EQ(AllUsersPodFolder("mypod").pod, "mypod");
  EXPECT_EQ(AllUsersContainerUnitPath("web"), users + "/web.container");
}

// A pod and a container of the same name get services of their own.
TEST(Paths, ServicesOfContainersAndPods) {
  EXPECT_EQ(ServiceName("web"), "web.service");
  EXPECT_EQ(ServiceName("web", UnitKind::Container), "web.service");
  EXPECT_EQ(ServiceName("web", UnitKind::Pod), "web-pod.service");
}

}  // namespace
}  // namespace marvik::quadlet
