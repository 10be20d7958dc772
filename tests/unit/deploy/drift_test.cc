// status: the parsers of what systemctl show and podman inspect answer, and
// the whole reading against the in-memory host after a create run.
#include "deploy/drift.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "cli/status_render.h"
#include "deploy/walk.h"
#include "host/fake_host.h"

namespace marvik::deploy::drift {
namespace {

using cli::status::RenderJson;
using cli::status::RenderText;
using host::FakeHost;

const std::string kRoot = "/etc/containers/systemd/users/" + std::to_string(::getuid());

base::RunResult Answer(int status, const std::string& output, const std::string& errors = "") {
  base::RunResult result;
  result.started = true;
  result.exitStatus = status;
  result.output = output;
  result.errorOutput = errors;
  if (status != 0) result.error = "exit status " + std::to_string(status);
  return result;
}

// ---- systemctl show

TEST(ServiceProperties, BlocksAreFoundByTheirId) {
  const auto services = ParseServiceProperties(Answer(0,
                                                      "Id=db.service\n"
                                                      "ActiveState=failed\n"
                                                      "NRestarts=3\n"
                                                      "\n"
                                                      "Id=web.service\n"
                                                      "ActiveState=active\n"
                                                      "Description=a=b\n"),
                                               {"web.service", "db.service"});
  ASSERT_TRUE(services) << services.error();
  EXPECT_EQ(services->at("web.service").at("ActiveState"), "active");
  EXPECT_EQ(services->at("web.service").at("Description"), "a=b");
  EXPECT_EQ(services->at("db.service").at("ActiveState"), "failed");
  EXPECT_EQ(services->at("db.service").at("NRestarts"), "3");
}

TEST(ServiceProperties, BlocksWithoutIdAreTakenInOrder) {
  const auto services = ParseServiceProperties(
      Answer(0, "ActiveState=active\n\n\nActiveState=inactive\n\n"), {"a.service", "b.service"});
  ASSERT_TRUE(services) << services.error();
  EXPECT_EQ(services->at("a.service").at("ActiveState"), "active");
  EXPECT_EQ(services->at("b.service").at("ActiveState"), "inactive");
}

TEST(ServiceProperties, FailuresAreErrors) {
  struct Case {
    base::RunResult result;
    std::string error;
  };
  const Case cases[] = {
      {Answer(1, "", "Failed to connect to bus: No medium found\n"),
       "Failed to read the services from the user manager: Failed to connect to bus: No medium "
       "found"},
      {Answer(0, "Id=a.service\nActiveState=active\n"),
       "Failed to read the services from the user manager: no answer for b.service"},
  };
  for (const auto& c : cases) {
    const auto services = ParseServiceProperties(c.result, {"a.service", "b.service"});
    ASSERT_FALSE(services);
    EXPECT_EQ(services.error(), c.error);
  }
}

// ---- podman container inspect

// As Podman 4.3 answers, cut down to what status reads.
constexpr const char* kWeb = R"([
     {
          "Id": "2aed36ea83b6",
          "Name": "web",
          "Image": "131de0e9c20bbfce",
          "ImageName": "localhost/bb:1",
          "State": {
               "Status": "exited",
               "Running": false,
               "ExitCode": 137,
               "StartedAt": "2024-05-01T10:00:00.123456789+02:00",
               "FinishedAt": "2024-05-01T11:00:00.5+02:00"
          },
          "Config": {
               "Env": ["PATH=/usr/bin", "container=podman", "GREETING=hi", "GREETING=hello"],
               "Labels": {"GREETING": "hello", "RUNNING_IN_SYSTEMD": "false"}
          },
          "HostConfig": {
               "PortBindings": {
                    "80/tcp": [{"HostIp": "127.0.0.1", "HostPort": "18080"}],
                    "81/udp": [{"HostIp": "", "HostPort": "18081"}]
               }
          },
          "Mounts": [
               {"Type": "volume", "Name": "named", "Source": "/var/lib/x/_data", "Destination": "/n"},
               {"Type": "bind", "Source": "/srv/data", "Destination": "/data"}
          ]
     }
]
)";

TEST(Containers, FieldsAreRead) {
  const auto containers = ParseContainers(Answer(0, kWeb));
  ASSERT_TRUE(containers) << containers.error();
  ASSERT_EQ(containers->size(), 1U);
  const Container& c = containers->at("web");
  EXPECT_EQ(c.imageId, "131de0e9c20bbfce");
  EXPECT_EQ(c.imageName, "localhost/bb:1");
  EXPECT_EQ(c.status, "exited");
  EXPECT_EQ(c.exitCode, 137);
  EXPECT_EQ(c.startedAt, "2024-05-01T10:00:00.123456789+02:00");
  EXPECT_EQ(c.finishedAt, "2024-05-01T11:00:00.5+02:00");
  EXPECT_EQ(c.env, (std::vector<std::string>{"PATH=/usr/bin", "container=podman", "GREETING=hi",
                                             "GREETING=hello"}));
  EXPECT_EQ(c.labels.at("GREETING"), "hello");
  EXPECT_EQ(c.ports,
            (std::vector<Binding>{{"127.0.0.1", "18080", "80/tcp"}, {"", "18081", "81/udp"}}));
  EXPECT_EQ(c.mounts, (std::vector<std::string>{"named:/n", "/srv/data:/data"}));
}

TEST(Containers, MissingNamesLeaveTheOthersAndOtherFailuresAreErrors) {
  struct Case {
    const char* what;
    base::RunResult result;
    std::vector<std::string> found;  // empty with error set
    std::string error;
  };
  base::RunResult notStarted;
  notStarted.error = "exec: \"podman\": executable file not found in $PATH";
  const Case cases[] = {
      {"Podman 4 with two missing",
       Answer(125, kWeb,
              "error inspecting object: no such container c2\n"
              "Error: inspecting object: no such container c3\n"),
       {"web"},
       ""},
      {"Podman 5 with all missing", Answer(125, "[]\n", "Error: no such container c2\n"), {}, ""},
      {"nothing on standard output", Answer(125, "", "Error: no such container c2\n"), {}, ""},
      {"storage broken",
       Answer(125, "", "Error: database is locked\n"),
       {},
       "Failed to inspect the containers: Error: database is locked"},
      {"one missing, then a broken one",
       Answer(125, kWeb,
              "Error: no such container c2\n"
              "Error: reading c3: permission denied\n"),
       {},
       "Failed to inspect the containers: Error: no such container c2\nError: reading c3: "
       "permission denied"},
      {"no JSON",
       Answer(0, "[{\"Name\": "),
       {},
       "Failed to inspect the containers: podman's answer is no JSON"},
      {"not started",
       notStarted,
       {},
       "Failed to run podman: exec: \"podman\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    const auto containers = ParseContainers(c.result);
    if (!c.error.empty()) {
      ASSERT_FALSE(containers) << c.what;
      EXPECT_EQ(containers.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(containers) << c.what << ": " << containers.error();
    std::vector<std::string> names;
    for (const auto& [name, container] : *containers) names.push_back(name);
    EXPECT_EQ(names, c.found) << c.what;
  }
}

// ---- podman image inspect and image names

TEST(Images, EachNameGetsTheIdItPointsTo) {
  const std::string one = R"({"Id": "aaa", "RepoTags": ["localhost/bb:1", "localhost/bb:2"]})";
  const std::string hub = R"({"Id": "ccc", "RepoTags": ["docker.io/library/alpine:latest"]})";
  struct Case {
    const char* what;
    std::vector<std::string> names;
    base::RunResult result;
    std::map<std::string, std::string> ids;
  };
  const Case cases[] = {
      {"all found, matched by place",
       {"bb:1", "131de0"},
       Answer(0, "[" + one + "," + R"({"Id": "131de0e9", "RepoTags": []})" + "]"),
       {{"bb:1", "aaa"}, {"131de0", "131de0e9"}}},
      {"the first missing",
       {"gone:1", "bb:2", "alpine"},
       Answer(125, "[" + one + "," + hub + "]", "Error: gone:1: image not known\n"),
       {{"bb:2", "aaa"}, {"alpine", "ccc"}}},
      {"the middle one missing",
       {"bb:1", "gone:1", "docker.io/alpine"},
       Answer(125, "[" + one + "," + hub + "]", "Error: gone:1: image not known\n"),
       {{"bb:1", "aaa"}, {"docker.io/alpine", "ccc"}}},
      {"all missing", {"gone:1"}, Answer(125, "[]", "Error: gone:1: image not known\n"), {}},
  };
  for (const auto& c : cases) {
    const auto ids = ParseImages(c.result, c.names);
    ASSERT_TRUE(ids) << c.what << ": " << ids.error();
    EXPECT_EQ(*ids, c.ids) << c.what;
  }
  const auto broken = ParseImages(Answer(125, "", "Error: short-name resolution failed\n"), {"x"});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Failed to inspect the images: Error: short-name resolution failed");
}

TEST(Images, NamesAsWrittenMatchNamesAsListed) {
  struct Case {
    const char* name;
    const char* full;
    bool same;
  };
  const Case cases[] = {
      {"bb:1", "localhost/bb:1", true},
      {"localhost/bb:1", "localhost/bb:1", true},
      {"bb", "localhost/bb:latest", true},
      {"bb:latest", "localhost/bb", true},
      {"alpine", "docker.io/library/alpine:latest", true},
      {"docker.io/alpine:3", "docker.io/library/alpine:3", true},
      {"127.0.0.1:5000/team/web:1", "127.0.0.1:5000/team/web:1", true},
      {"127.0.0.1:5000/team/web", "127.0.0.1:5000/team/web:latest", true},
      {"bb:1", "localhost/bb:2", false},
      {"b:1", "localhost/bb:1", false},
      {"web:1", "quay.io/team/web:1", true},
      {"team/web:1", "quay.io/other/web:1", false},
      {"bb:2", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamesImage(c.name, c.full), c.same) << c.name << " / " << c.full;
  }
}

// ---- podman pod inspect

TEST(Pod, StateOrMissing) {
  struct Case {
    const char* what;
    base::RunResult result;
    std::optional<std::string> state;
    std::string error;
  };
  const Case cases[] = {
      {"Podman 4: one object", Answer(0, R"({"Name": "shop", "State": "Running"})"), "Running", ""},
      {"Podman 5: a list", Answer(0, R"([{"Name": "shop", "State": "Degraded"}])"), "Degraded", ""},
      {"missing", Answer(125, "", "Error: inspecting object: no such pod shop\n"), std::nullopt,
       ""},
      {"broken", Answer(125, "", "Error: cannot open database\n"), std::nullopt,
       "Failed to inspect the pod: Error: cannot open database"},
  };
  for (const auto& c : cases) {
    const auto state = ParsePod(c.result);
    if (!c.error.empty()) {
      ASSERT_FALSE(state) << c.what;
      EXPECT_EQ(state.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(state) << c.what << ": " << state.error();
    EXPECT_EQ(*state, c.state) << c.what;
  }
}

TEST(Publish, NotationsGiveTheirBindings) {
  struct Case {
    const char* publish;
    std::vector<Binding> bindings;
  };
  const Case cases[] = {
      {"8080:80", {{"", "8080", "80/tcp"}}},
      {"80", {{"", "", "80/tcp"}}},
      {"127.0.0.1:8080:80/udp", {{"127.0.0.1", "8080", "80/udp"}}},
      {"0.0.0.0:8080:80", {{"", "8080", "80/tcp"}}},
      {"127.0.0.1::80", {{"127.0.0.1", "", "80/tcp"}}},
      {"[::1]:8080:80", {{"::1", "8080", "80/tcp"}}},
      {"8000-8001:80-81", {{"", "8000", "80/tcp"}, {"", "8001", "81/tcp"}}},
      {"8000-8002:80-81", {}},
      {"a:b", {}},
      {"1:2:3:4", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePublish(c.publish), c.bindings) << c.publish;
}

// ---- the whole reading

// Writes the document to a file of its own for the length of a test.
class DocumentFile {
 public:
  explicit DocumentFile(const std::string& text) {
    static int count = 0;
    path_ = testing::TempDir() + "status_test_" + std::to_string(::getpid()) + "_" +
            std::to_string(++count) + ".yaml";
    std::ofstream(path_) << text;
  }
  ~DocumentFile() { ::unlink(path_.c_str()); }
  DocumentFile(const DocumentFile&) = delete;
  DocumentFile& operator=(const DocumentFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const log::Logger& Quiet() {
  static const log::Logger logger(log::Level::Error, "");
  return logger;
}

// A container as its service or podman run leaves it: running the image
// that its name points to.
std::string Running(const std::string& name, const std::string& imageId,
                    const std::string& env = "[]", const std::string& labels = "{}") {
  return R"({"Name": ")" + name + R"(", "Image": ")" + imageId +
         R"(", "ImageName": "img:1", "State": {"Status": "running", "ExitCode": 0,
         "StartedAt": "2024-01-01T10:00:00Z"}, "Config": {"Env": )" +
         env + R"(, "Labels": )" + labels + "}}";
}

// The host after create ran the document, with the containers its services
// started.
void Created(FakeHost& fake, const std::string& document, bool direct) {
  fake.folders = {
      "/etc", "/etc/containers", "/etc/containers/systemd", "/etc/containers/systemd/users",
      kRoot,  kRoot + "/shop"};
  fake.images = {"img:1"};
  fake.imageIds = {{"img:1", "sha-1"}};
  DocumentFile file(document);
  CreateOptions options;
  options.config = file.path();
  deploy::Report report;
  ASSERT_EQ(CreateWalk({Quiet(), fake, report}, options, direct).error(), "");
  for (const auto& name : {"web", "db"}) {
    if (document.find(std::string(name) + ":") == std::string::npos) continue;
    fake.containers.insert(name);
    fake.containerJson[name] = Running(name, "sha-1");
  }
}

constexpr const char* kPodDocument = R"(
pod:
  name: shop
containers:
  web:
    image: img:1
  db:
    image: img:1
)";

base::Expected<Report> ReadOn(FakeHost& fake, const std::string& document, Mode mode) {
  DocumentFile file(document);
  return Read(fake, Quiet(), file.path(), mode);
}

std::map<std::string, std::vector<std::string>> DriftOf(const Report& report) {
  std::map<std::string, std::vector<std::string>> drift;
  for (const auto& row : report.rows) drift[row.name] = row.drift;
  return drift;
}

TEST(Read, DriftOfEachKindShowsOnItsRowAlone) {
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> change;
    std::map<std::string, std::vector<std::string>> drift;
  };
  const std::string web = kRoot + "/shop/web.container";
  const Case cases[] = {
      {"all in sync", [](FakeHost&) {}, {{"shop", {}}, {"web", {}}, {"db", {}}}},
      {"unit edited",
       [&](FakeHost& f) {
         f.files[web] += "# edited\n";
         f.serviceProperties["web.service"]["NeedDaemonReload"] = "yes";
       },
       {{"shop", {}}, {"web", {"unit", "reload"}}, {"db", {}}}},
      {"unit missing",
       [&](FakeHost& f) { f.files.erase(web); },
       {{"shop", {}}, {"web", {"unit"}}, {"db", {}}}},
      {"reload pending",
       [](FakeHost& f) { f.serviceProperties["shop-pod.service"]["NeedDaemonReload"] = "yes"; },
       {{"shop", {"reload"}}, {"web", {}}, {"db", {}}}},
      {"service failed",
       [](FakeHost& f) { f.services["db.service"] = "failed"; },
       {{"shop", {}}, {"web", {}}, {"db", {"service"}}}},
      {"service never loaded",
       [](FakeHost& f) { f.services.erase("db.service"); },
       {{"shop", {}}, {"web", {}}, {"db", {"service"}}}},
      {"container exited",
       [](FakeHost& f) {
         f.containerJson["web"] =
             R"({"Name": "web", "Image": "sha-1", "State": {"Status": "exited", "ExitCode": 1}})";
       },
       {{"shop", {}}, {"web", {"container"}}, {"db", {}}}},
      {"container removed",
       [](FakeHost& f) { f.containers.erase("db"); },
       {{"shop", {}}, {"web", {}}, {"db", {"container"}}}},
      {"tag moved",
       [](FakeHost& f) { f.imageIds["img:1"] = "sha-2"; },
       {{"shop", {}}, {"web", {"image"}}, {"db", {"image"}}}},
      {"image gone",
       [](FakeHost& f) { f.images.clear(); },
       {{"shop", {}}, {"web", {"image"}}, {"db", {"image"}}}},
      {"pod gone",
       [](FakeHost& f) { f.pods.clear(); },
       {{"shop", {"pod"}}, {"web", {}}, {"db", {}}}},
      {"pod degraded",
       [](FakeHost& f) { f.podStates["shop"] = "Degraded"; },
       {{"shop", {"pod"}}, {"web", {}}, {"db", {}}}},
      {"a unit of another document",
       [](FakeHost& f) { f.files[kRoot + "/other.container"] = ""; },
       {{"shop", {}}, {"web", {}}, {"db", {}}}},
  };
  for (const auto& c : cases) {
    FakeHost fake;
    Created(fake, kPodDocument, false);
    fake.pods.insert("shop");  // the pod's service made it
    c.change(fake);
    const size_t changes = fake.actions().size();
    const auto report = ReadOn(fake, kPodDocument, Mode::Units);
    ASSERT_TRUE(report) << c.what << ": " << report.error();
    EXPECT_EQ(DriftOf(*report), c.drift) << c.what;
    EXPECT_EQ(report->InSync(), c.what == std::string("all in sync") ||
                                    c.what == std::string("a unit of another document"))
        << c.what;
    EXPECT_EQ(fake.actions().size(), changes) << c.what << ": status changed the host";
  }
}

TEST(Read, AnEditedUnitShowsItsDiffAndAnotherDocumentsUnitIsListed) {
  FakeHost fake;
  Created(fake, kPodDocument, false);
  fake.pods.insert("shop");
  const std::string web = kRoot + "/shop/web.container";
  fake.files[web] += "# edited\n";
  fake.files[kRoot + "/other.container"] = "";
  fake.files[kRoot + "/shop/extra.pod"] = "";
  fake.files[kRoot + "/notes.txt"] = "";
  const auto report = ReadOn(fake, kPodDocument, Mode::Units);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->rows[1].unitState, "differs");
  EXPECT_EQ(report->rows[1].unitDiff, "--- " + web + "\n+++ " + web +
                                          " (document)\n@@ -8,4 +8,3 @@\n \n [Install]\n "
                                          "WantedBy=default.target\n-# edited\n");
  EXPECT_EQ(report->notInDocument,
            (std::vector<std::string>{kRoot + "/other.container", kRoot + "/shop/extra.pod"}));
}

TEST(Read, ChildrenDoNotGrowWithTheContainers) {
  for (int count : {1, 40}) {
    std::string document = "containers:\n";
    for (int i = 0; i < count; ++i) {
      document += "  app" + std::to_string(i) + ":\n    image: img:" + std::to_string(i % 3) + "\n";
    }
    FakeHost fake;
    const auto report = ReadOn(fake, document, Mode::Units);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->rows.size(), static_cast<size_t>(count));
    EXPECT_EQ(fake.reads(), (host::Actions{"systemctl --user show", "podman container inspect",
                                           "podman image inspect"}))
        << count;
  }
}

TEST(Read, DirectModeComparesWhatTheContainerRunsWith) {
  constexpr const char* kDocument = R"(
containers:
  web:
    image: img:1
    ports: ["8080:80"]
    volumes: ["/srv/web:/data:Z"]
    env:
      GREETING: two
)";
  const std::string ports =
      R"("HostConfig": {"PortBindings": {"80/tcp": [{"HostIp": "", "HostPort": "8080"}]}})";
  const std::string mounts =
      R"("Mounts": [{"Type": "bind", "Source": "/srv/web", "Destination": "/data"}])";
  auto container = [&](const std::string& env, const std::string& labels, const std::string& more) {
    std::string json = Running("web", "sha-1", env, labels);
    return json.substr(0, json.size() - 1) + ", " + more + "}";
  };
  const std::string same = R"(["CONTAINER_NAME=web", "GREETING=two"])";
  struct Case {
    const char* what;
    std::string json;
    std::vector<std::string> differences;  // field key expected actual
  };
  auto line = [](const Difference& d) {
    return d.field + " " + d.key + " " + d.expected.value_or("-") + " " + d.actual.value_or("-");
  };
  const Case cases[] = {
      {"same", container(same, R"({"GREETING": "two"})", ports + ", " + mounts), {}},
      {"value changed",
       container(R"(["CONTAINER_NAME=web", "GREETING=one"])", R"({"GREETING": "one"})",
                 ports + ", " + mounts),
       {"environment GREETING two one"}},
      {"variable gone from the document",
       container(R"(["CONTAINER_NAME=web", "GREETING=two", "OLD=x", "PATH=/bin"])",
                 R"({"GREETING": "two", "OLD": "x", "maintainer": "me"})", ports + ", " + mounts),
       {"environment OLD - x"}},
      {"port and volume changed",
       container(
           same, "{}",
           R"("HostConfig": {"PortBindings": {"80/tcp": [{"HostIp": "", "HostPort": "9090"}]}},
                    "Mounts": [{"Type": "volume", "Name": "data", "Destination": "/data"},
                               {"Type": "volume", "Name": ")" +
               std::string(64, 'a') + R"(", "Destination": "/anon"}])"),
       {"ports 8080:80/tcp 8080:80/tcp -", "ports 9090:80/tcp - 9090:80/tcp",
        "volumes /srv/web:/data /srv/web:/data -", "volumes data:/data - data:/data"}},
  };
  for (const auto& c : cases) {
    FakeHost fake;
    Created(fake, kDocument, true);
    fake.containerJson["web"] = c.json;
    const auto report = ReadOn(fake, kDocument, Mode::Direct);
    ASSERT_TRUE(report) << c.what << ": " << report.error();
    std::vector<std::string> lines;
    for (const auto& d : report->rows[0].differences) lines.push_back(line(d));
    EXPECT_EQ(lines, c.differences) << c.what;
    EXPECT_EQ(report->InSync(), c.differences.empty()) << c.what;
    EXPECT_EQ(fake.reads(), (host::Actions{"podman container inspect", "podman image inspect"}));
  }
}

TEST(Read, ADocumentCreateRefusesIsRefusedWithTheSameError) {
  const char* documents[] = {
      "containers:\n  web:\n    image: [img:1]\n",
      "containers: [a]\n",
      "pod:\n  name: a/b\ncontainers:\n  web:\n    image: img:1\n",
      "init:\n  vars:\n    x: \"a: [\"\ncontainers:\n  web:\n    image: {x}\n",
      "containers:\n  web:\n    image: img:1\n    serviceArgs: \"'unbalanced\"\n",
      "init:\n  commands: text\ncontainers: {}\n",
      "containers:\n  web:\n    image: img:1\n  \"bad name\":\n    image: img:1\n",
      "a: [",
  };
  for (bool direct : {false, true}) {
    for (const char* document : documents) {
      FakeHost forCreate;
      DocumentFile file(document);
      CreateOptions options;
      options.config = file.path();
      deploy::Report report;
      const base::Status created = CreateWalk({Quiet(), forCreate, report}, options, direct);
      ASSERT_FALSE(created) << document;
      FakeHost fake;
      const auto status = Read(fake, Quiet(), file.path(), direct ? Mode::Direct : Mode::Units);
      ASSERT_FALSE(status) << document;
      EXPECT_EQ(status.error(), created.error()) << document;
      EXPECT_TRUE(fake.reads().empty()) << document;
    }
  }
}

TEST(Read, AnUnreachableManagerOrPodmanIsAnError) {
  struct Case {
    const char* read;
    std::string error;
  };
  const Case cases[] = {
      {"systemctl --user show",
       "Failed to read the services from the user manager: Failed to connect to bus"},
      {"podman container inspect", "Failed to inspect the containers: Failed to connect to bus"},
      {"podman image inspect", "Failed to inspect the images: Failed to connect to bus"},
      {"podman pod inspect", "Failed to inspect the pod: Failed to connect to bus"},
  };
  for (const auto& c : cases) {
    FakeHost fake;
    Created(fake, kPodDocument, false);
    fake.readFailures[c.read] = "Failed to connect to bus";
    const auto report = ReadOn(fake, kPodDocument, Mode::Units);
    ASSERT_FALSE(report) << c.read;
    EXPECT_EQ(report.error(), c.error);
  }
}

TEST(Render, TheTableMarksTheRowsThatDifferAndJsonCarriesEveryField) {
  FakeHost fake;
  Created(fake, kPodDocument, false);
  fake.pods.insert("shop");
  fake.services["db.service"] = "failed";
  fake.serviceProperties["db.service"]["NRestarts"] = "2";
  fake.imageIds["img:1"] = "sha-2";
  const auto report = ReadOn(fake, kPodDocument, Mode::Units);
  ASSERT_TRUE(report) << report.error();
  Report shown = *report;
  shown.config = "app.yaml";
  EXPECT_EQ(
      RenderText(shown, false),
      "   NAME  UNIT  SERVICE                         CONTAINER                              "
      "IMAGE\n"
      "   shop  same  active (running)                running                                -\n"
      "*  web   same  active (running)                running since 2024-01-01 10:00:00 UTC  "
      "newer image available locally\n"
      "*  db    same  failed (exit-code), 2 restarts  running since 2024-01-01 10:00:00 UTC  "
      "newer image available locally\n"
      "\n"
      "2 of 3 differ from app.yaml (marked *)\n");
  const std::string coloured = RenderText(shown, true);
  EXPECT_NE(coloured.find("\033[31m*\033[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\033[31mfailed (exit-code), 2 restarts\033[0m"), std::string::npos);

  const std::string json = RenderJson(shown);
  for (const char* part :
       {R"("format_version": "1.0")", R"("mode": "systemd")", R"("in_sync": false)",
        R"("drift": [
        "service",
        "image"
      ])",
        R"("restarts": 2)", R"("state": "newer image available locally")",
        R"("running_id": "sha-1")", R"("local_id": "sha-2")", R"("pod": {
        "state": "running"
      })"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
}

}  // namespace
}  // namespace marvik::deploy::drift
