// What history says changed between revisions, and the names deployments get.
#include "deploy/revisions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace marvik::deploy {
namespace {

// An empty pod gives an empty podUnit as well, so the revision stands for a deployment of loose
// containers and Changes has no pod name to report. Number, mode and result stay at their
// defaults; a test that stores the revision sets the mode and result it needs.
Revision Of(const std::string& pod, std::vector<RecordedContainer> containers) {
  Revision r;
  r.pod = pod;
  r.podUnit = pod.empty() ? "" : "[Pod]\n";
  r.containers = std::move(containers);
  return r;
}

// The unit text is the same for every container made here, so two of them with the same name and
// id count as unchanged. A test brings in a difference through the id or by filling in mounts
// afterwards.
RecordedContainer C(const std::string& name, const std::string& id = "sha256:1") {
  RecordedContainer c;
  c.name = name;
  c.unit = "[Container]\nImage=img\n";
  c.imageId = id;
  return c;
}

TEST(Changes, AddedDroppedAndChangedInTheDocumentsOrder) {
  const Revision first = Of("shop", {C("web"), C("db")});
  // With no revision before it, everything counts as added. The pod is listed ahead of the
  // containers, which keep the order of the vector.
  EXPECT_EQ(Changes(nullptr, first), (base::StringList{"+shop", "+web", "+db"}));
  EXPECT_EQ(Changes(&first, first), base::StringList{});

  RecordedContainer mounted = C("db");
  mounted.mounts = {{"/srv/conf", "abc"}};
  // The three containers cover three causes: web differs in its image id alone, db in its mounts
  // alone, and cache is new. The unit texts of web and db are equal, so a comparison of units by
  // themselves would miss both changes.
  EXPECT_EQ(Changes(&first, Of("shop", {C("web", "sha256:2"), mounted, C("cache")})),
            (base::StringList{"web", "db", "+cache"}));
  EXPECT_EQ(Changes(&first, Of("", {C("db")})), (base::StringList{"-shop", "-web"}));
  Revision podChanged = first;
  // A difference in the pod's unit text is reported under the pod's name and does not mark its
  // containers as changed.
  podChanged.podUnit += "PublishPort=80:80\n";
  EXPECT_EQ(Changes(&first, podChanged), base::StringList{"shop"});
}

TEST(DeploymentName, TheFileNameWithoutItsExtensionUnlessOneIsGiven) {
  // Just the last extension is taken off, so app.prod.yml gives app.prod, and a name without a dot
  // is kept whole. A given name wins over the file's name.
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

// A store folder of the test's own.
std::string FreshFolder(const std::string& tag) {
  // The tag keeps the tests of one process apart and the process id keeps parallel processes
  // apart. Leftovers under the same name are removed first, because an old index would shift the
  // revision numbers the tests expect.
  std::string folder =
      testing::TempDir() + "marvik_store_" + tag + "_" + std::to_string(::getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "/deployments");
  return folder;
}

nlohmann::json ReadJson(const std::string& path) {
  return nlohmann::json::parse(std::ifstream(path));
}

TEST(Store, AnIndexOfEntriesAndOneFileARevisionWithinHistoryMax) {
  const std::string folder = FreshFolder("index");
  const log::Logger logger(log::Level::Error, "");
  // The store is opened anew for each append, so numbering and comparison must work from what is
  // on disk. With a limit of 2, the third append pushes out revision 1 and leaves numbers 2 and 3.
  for (const char* id : {"sha256:1", "sha256:2", "sha256:2"}) {
    base::Expected<Store> store = Store::Open(folder, "app", logger);
    ASSERT_TRUE(store);
    Revision r = Of("", {C("web", id)});
    r.mode = "systemd";
    r.result = "ok";
    ASSERT_TRUE(store->Append(r, 2));
  }
  base::Expected<Store> store = Store::Open(folder, "app", logger);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->revisions().size(), 2u);
  // The oldest kept revision comes first. Number 2 went from sha256:1 to sha256:2 and so lists
  // web; number 3 repeats sha256:2 and lists nothing.
  EXPECT_EQ(store->revisions()[0].number, 2u);
  // Changes are taken when a revision is recorded, against the one before it
  // even where that one is no longer kept.
  EXPECT_EQ(store->revisions()[0].changed, (base::StringList{"web"}));
  EXPECT_EQ(store->revisions()[1].changed, (base::StringList{}));
  EXPECT_EQ(store->revisions()[1].containers, (base::StringList{"web"}));
  EXPECT_FALSE(std::filesystem::exists(folder + "/deployments/app.revisions/1.json"));
  EXPECT_EQ(ReadJson(folder + "/deployments/app.json")["format_version"], "2");
  base::Expected<const Revision*> two = store->Load(2);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ((*two)->containers.at(0).imageId, "sha256:2");
  // All the revisions were recorded with mode systemd and result ok, so the search for Mode::Units
  // finds the newest, number 3. Nothing was recorded for Mode::Direct, and that gives a null
  // pointer, not an error.
  EXPECT_EQ(store->LastGood(Mode::Units, logger)->number, 3u);
  EXPECT_EQ(store->LastGood(Mode::Direct, logger), nullptr);
  EXPECT_EQ(store->Load(1).error(),
            "Revision 1 of app cannot be read: open " + folder +
                "/deployments/app.revisions/1.json: no such file or directory");
}

TEST(Store, AStoreOfTheFirstFormatIsReadAndWrittenAsAnIndexAtItsNextRevision) {
  const std::string folder = FreshFolder("whole");
  // In the first format the index itself holds the whole revision, with its document and
  // containers. The extra braces around the container make an array of one object.
  auto revision = [](unsigned number, const char* id) {
    return nlohmann::json{{"number", number},
                          {"time", "2027-01-01T00:00:00Z"},
                          {"mode", "systemd"},
                          {"result", "ok"},
                          {"document", "containers: {}\n"},
                          {"pod", nullptr},
                          {"containers", {{{"name", "web"}, {"image", "img"}, {"image_id", id}}}}};
  };
  std::ofstream(folder + "/deployments/app.json")
      << nlohmann::json{{"format_version", "1"},
                        {"name", "app"},
                        {"revisions", {revision(1, "sha256:1"), revision(2, "sha256:2")}}};
  const log::Logger logger(log::Level::Error, "");
  base::Expected<Store> store = Store::Open(folder, "app", logger);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->revisions().size(), 2u);
  // The written JSON has no list of changes, so the store must work it out on reading: revision 1
  // has nothing before it, and revision 2 has another image id.
  EXPECT_EQ(store->revisions()[0].changed, (base::StringList{"+web"}));
  EXPECT_EQ(store->revisions()[1].changed, (base::StringList{"web"}));
  // The limit of 10 drops nothing, so this one append must also write files of their own for the
  // two older revisions.
  ASSERT_TRUE(store->Append(Of("", {C("web", "sha256:3")}), 10));
  for (const char* n : {"1", "2", "3"}) {
    const nlohmann::json r = ReadJson(folder + "/deployments/app.revisions/" + n + ".json");
    EXPECT_EQ(r["number"], std::stoi(n));
  }
  EXPECT_EQ(ReadJson(folder + "/deployments/app.json")["revisions"].size(), 3u);
}

}  // namespace
}  // namespace marvik::deploy
