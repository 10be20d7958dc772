// What history says changed between revisions, and the names deployments get.
#include "deploy/revisions.h"

#include <gtest/gtest.h>

namespace marvik::deploy {
namespace {

Revision Of(const std::string& pod, std::vector<RecordedContainer> containers) {
  Revision r;
  r.pod = pod;
  r.podUnit = pod.empty() ? "" : "[Pod]\n";
  r.containers = std::move(containers);
  return r;
}

RecordedContainer C(const std::string& name, const std::string& id = "sha256:1") {
  RecordedContainer c;
  c.name = name;
  c.unit = "[Container]\nImage=img\n";
  c.imageId = id;
  return c;
}

TEST(Changes, AddedDroppedAndChangedInTheDocumentsOrder) {
  const Revision first = Of("shop", {C("web"), C("db")});
  EXPECT_EQ(Changes(nullptr, first), (base::StringList{"+shop", "+web", "+db"}));
  EXPECT_EQ(Changes(&first, first), base::StringList{});

  RecordedContainer mounted = C("db");
  mounted.mounts = {{"/srv/conf", "abc"}};
  EXPECT_EQ(Changes(&first, Of("shop", {C("web", "sha256:2"), mounted, C("cache")})),
            (base::StringList{"web", "db", "+cache"}));
  EXPECT_EQ(Changes(&first, Of("", {C("db")})), (base::StringList{"-shop", "-web"}));
  Revision podChanged = first;
  podChanged.podUnit += "PublishPort=80:80\n";
  EXPECT_EQ(Changes(&first, podChanged), base::StringList{"shop"});
}

TEST(DeploymentName, TheFileNameWithoutItsExtensionUnlessOneIsGiven) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"", "/srv/app.yaml"}, "app"},
      {{"", "app.prod.yml"}, "app.prod"},
      {{"", "deploy"}, "deploy"},
      {{"shop", "/srv/app.yaml"}, "shop"},
  };
  for (const auto& [given, want] : cases) {
    base::Expected<std::string> name = DeploymentName(given.first, given.second);
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, want);
  }
  // A name that cannot stand as a file of its own in the store.
  EXPECT_FALSE(DeploymentName("", "/srv/.hidden"));
  EXPECT_FALSE(DeploymentName("../etc", "app.yaml"));
  EXPECT_FALSE(DeploymentName("a/b", "app.yaml"));
}

}  // namespace
}  // namespace marvik::deploy
