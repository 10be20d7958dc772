// status: the whole reading against the in-memory host after a create run.
#include "deploy/drift.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

// Compares a document with the host it was deployed to, and checks how the result is printed,
// against an in-memory host. Created runs the create walk and adds the containers, a test then
// disturbs something on the fake host, and ReadOn reads the host against the same text. The
// outcome is compared as drift words per row in Units mode, or as field differences in Direct
// mode. The disturbance has to come after Created, which overwrites the images and the container
// JSON. The render tests pass a reading on to RenderText and RenderJson.
const std::string kRoot = "/etc/containers/systemd/users/" + std::to_string(::getuid());

// Writes the document to a file of its own for the length of a test.
class DocumentFile {
 public:
  // The process id keeps parallel test processes apart and the static counter keeps files within
  // one process apart: the first document of process 4242 goes to status_test_4242_1.yaml, the
  // next to status_test_4242_2.yaml.
  explicit DocumentFile(const std::string& text) {
    static int count = 0;
    path_ = testing::TempDir() + "status_test_" + std::to_string(::getpid()) + "_" +
            std::to_string(++count) + ".yaml";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anyone reads it by path.
    std::ofstream(path_) << text;
  }
  // The path is good only while this object lives, so whoever hands it out must keep the object
  // until the reading is done.
  ~DocumentFile() { ::unlink(path_.c_str()); }
  // Two copies would share one path, and the first to go would remove the file under the other.
  DocumentFile(const DocumentFile&) = delete;
  DocumentFile& operator=(const DocumentFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The logger is a function static, so the reference stays valid for the walk contexts that are
// built around it.
const log::Logger& Quiet() {
  static const log::Logger logger(log::Level::Error, "");
  return logger;
}

// A container as its service or podman run leaves it: running the image
// that its name points to.
std::string Running(const std::string& name, const std::string& imageId,
                    const std::string& env = "[]", const std::string& labels = "{}") {
  // env and labels go in as raw JSON, an array and an object, so callers quote their own values.
  // The text ends in two braces, one for Config and one for the container; the Direct tests cut
  // off the last one to add more top-level keys.
  return R"({"Name": ")" + name + R"(", "Image": ")" + imageId +
         R"(", "ImageName": "img:1", "State": {"Status": "running", "ExitCode": 0,
         "StartedAt": "2024-01-01T10:00:00Z"}, "Config": {"Env": )" +
         env + R"(, "Labels": )" + labels + "}}";
}

// The same, its own check in the given state, under the key that podman
// writes (Podman 4.3: Healthcheck).
std::string Checked(const std::string& name, const std::string& status,
                    const std::string& key = "Health") {
  // The key holds the check inside State, so the same body can be written with either name. The
  // image id is sha-1, as in Running, which leaves the check's state as the thing that varies.
  return R"({"Name": ")" + name + R"(", "Image": "sha-1", "ImageName": "img:1",
         "State": {"Status": "running", "ExitCode": 0, "StartedAt": "2024-01-01T10:00:00Z", ")" +
         key + R"(": {"Status": ")" + status + R"(", "Log": [{"Output": "curl: (7) refused"}]}},
         "Config": {"Env": ["CONTAINER_NAME=)" +
         name + R"("]}})";
}

// The host after create ran the document, with the containers its services
// started.
void Created(FakeHost& fake, const std::string& document, bool direct) {
  // The last folder is the one the units of pod shop are written to; the tests look for
  // web.container there.
  fake.folders = {
      "/etc", "/etc/containers", "/etc/containers/systemd", "/etc/containers/systemd/users",
      kRoot,  kRoot + "/shop"};
  fake.images = {"img:1"};
  // This is the id the tag points to, and Running gives the containers the same one, so the image
  // comparison starts out equal. A test moves the tag by changing this entry alone.
  fake.imageIds = {{"img:1", "sha-1"}};
  DocumentFile file(document);
  CreateOptions options;
  options.config = file.path();
  deploy::Report report;
  // Comparing the error text with the empty string, rather than testing for success, prints the
  // message when the walk fails.
  ASSERT_EQ(CreateWalk({Quiet(), fake, report}, options, direct).error(), "");
  // A container is added only if its key, such as "db:", occurs in the text, so a document with
  // web alone does not get a db container.
  for (const auto& name : {"web", "db"}) {
    if (document.find(std::string(name) + ":") == std::string::npos) continue;
    // The name set and the inspect text are separate. Erasing the name is enough to make a
    // container missing, even while its JSON is still there.
    fake.containers.insert(name);
    fake.containerJson[name] = Running(name, "sha-1");
  }
}

// The rows of this document come out as shop, web, db: the pod first, then the containers in
// document order. Some tests index rows on that basis.
constexpr const char* kPodDocument = R"(
pod:
  name: shop
containers:
  web:
    image: img:1
  db:
    image: img:1
)";

// The file is written anew for each reading and is gone on return, so the path in the report
// changes from call to call and names nothing afterwards.
base::Expected<Report> ReadOn(FakeHost& fake, const std::string& document, Mode mode) {
  DocumentFile file(document);
  return Read(fake, Quiet(), file.path(), mode);
}

// Keyed by name, this drops the order of the rows but keeps the order of the words within a row,
// so {"unit", "reload"} does not equal {"reload", "unit"}.
std::map<std::string, std::vector<std::string>> DriftOf(const Report& report) {
  std::map<std::string, std::vector<std::string>> drift;
  for (const auto& row : report.rows) drift[row.name] = row.drift;
  return drift;
}

// Each case names the expected drift of all three rows, the empty ones too, so a change that
// spills over to a neighbouring row fails as surely as one that goes unnoticed.
TEST(Read, DriftOfEachKindShowsOnItsRowAlone) {
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> change;
    std::map<std::string, std::vector<std::string>> drift;
  };
  const std::string web = kRoot + "/shop/web.container";
  // A moved tag or a missing image shows on web and db together because both run img:1, while the
  // pod row stays empty. Of the check states, unhealthy counts as drift; starting and healthy do
  // not. A unit of another document leaves every row here empty.
  const Case cases[] = {
      {"all in sync", [](FakeHost&) {}, {{"shop", {}}, {"web", {}}, {"db", {}}}},
      {"unit edited",
       [&](FakeHost& f) {
         // An edit on disk and the manager's reload flag are separate findings. With both set, web
         // shows unit and then reload; the cases further down set one at a time and get one word.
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
         // The JSON has no Config and no ImageName, yet the expected drift is the single word
         // container, so a stopped container is reported for its state and not also for what it
         // lacks.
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
      {"check unhealthy",
       [](FakeHost& f) { f.containerJson["db"] = Checked("db", "unhealthy"); },
       {{"shop", {}}, {"web", {}}, {"db", {"health"}}}},
      {"check unhealthy, as Podman 4.3 writes it",
       [](FakeHost& f) { f.containerJson["db"] = Checked("db", "unhealthy", "Healthcheck"); },
       {{"shop", {}}, {"web", {}}, {"db", {"health"}}}},
      {"check still starting",
       [](FakeHost& f) { f.containerJson["db"] = Checked("db", "starting"); },
       {{"shop", {}}, {"web", {}}, {"db", {}}}},
      {"check healthy",
       [](FakeHost& f) { f.containerJson["db"] = Checked("db", "healthy"); },
       {{"shop", {}}, {"web", {}}, {"db", {}}}},
      {"a unit of another document",
       [](FakeHost& f) { f.files[kRoot + "/other.container"] = ""; },
       {{"shop", {}}, {"web", {}}, {"db", {}}}},
  };
  for (const auto& c : cases) {
    FakeHost fake;
    Created(fake, kPodDocument, false);
    // Without this entry the shop row would show pod drift in every case, as it does in the "pod
    // gone" case, which clears the set.
    fake.pods.insert("shop");  // the pod's service made it
    c.change(fake);
    // The create run has already recorded actions, so the test compares the count before and after
    // the reading instead of expecting none.
    const size_t changes = fake.actions().size();
    const auto report = ReadOn(fake, kPodDocument, Mode::Units);
    ASSERT_TRUE(report) << c.what << ": " << report.error();
    EXPECT_EQ(DriftOf(*report), c.drift) << c.what;
    // The whole report is in sync exactly when no row has drift, the pod row included. A check
    // that is still starting therefore leaves the report in sync, while a degraded pod alone does
    // not.
    const bool inSync = std::all_of(c.drift.begin(), c.drift.end(),
                                    [](const auto& row) { return row.second.empty(); });
    EXPECT_EQ(report->InSync(), inSync) << c.what;
    EXPECT_EQ(fake.actions().size(), changes) << c.what << ": status changed the host";
  }
}

// Covers what the drift words leave out: the text of the difference, and the units on disk that
// the document does not account for.
TEST(Read, AnEditedUnitShowsItsDiffAndAnotherDocumentsUnitIsListed) {
  FakeHost fake;
  Created(fake, kPodDocument, false);
  fake.pods.insert("shop");
  const std::string web = kRoot + "/shop/web.container";
  fake.files[web] += "# edited\n";
  fake.files[kRoot + "/other.container"] = "";
  // Strays are looked for in the root folder and in the pod's own folder. The text file beside
  // them must not be listed, and neither must the document's own units.
  fake.files[kRoot + "/shop/extra.pod"] = "";
  fake.files[kRoot + "/notes.txt"] = "";
  const auto report = ReadOn(fake, kPodDocument, Mode::Units);
  ASSERT_TRUE(report) << report.error();
  // Index 1 is web, since the pod takes row 0.
  EXPECT_EQ(report->rows[1].unitState, "differs");
  EXPECT_EQ(report->rows[1].unitDiff, "--- " + web + "\n+++ " + web +
                                          " (document)\n@@ -8,4 +8,3 @@\n \n [Install]\n "
                                          "WantedBy=default.target\n-# edited\n");
  // The vector is compared in order: other.container sorts before shop/extra.pod.
  EXPECT_EQ(report->notInDocument,
            (std::vector<std::string>{kRoot + "/other.container", kRoot + "/shop/extra.pod"}));
}

// Guards the cost of a reading: one container or forty, the host is asked the same three
// questions, each covering everything at once. A call per container would make the list longer at
// 40.
TEST(Read, ChildrenDoNotGrowWithTheContainers) {
  for (int count : {1, 40}) {
    std::string document = "containers:\n";
    for (int i = 0; i < count; ++i) {
      // The remainder spreads the containers over at most three images, so app4 runs img:1, and
      // one image is shared by several containers.
      document += "  app" + std::to_string(i) + ":\n    image: img:" + std::to_string(i % 3) + "\n";
    }
    FakeHost fake;
    // Nothing was created on this host. The reading still succeeds and gives a row for each
    // container, because a missing container is drift and not an error.
    const auto report = ReadOn(fake, document, Mode::Units);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->rows.size(), static_cast<size_t>(count));
    // There is no pod inspect in the list because the document has no pod.
    EXPECT_EQ(fake.reads(), (host::Actions{"systemctl --user show", "podman container inspect",
                                           "podman image inspect"}))
        << count;
  }
}

// Without units to compare, Direct mode holds the container's inspect output against the document
// field by field: environment, ports and volumes.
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
  // An empty HostIp matches a port written without an address, and 80/tcp matches a bare 80, so
  // this is the same as 8080:80 in the document.
  const std::string ports =
      R"("HostConfig": {"PortBindings": {"80/tcp": [{"HostIp": "", "HostPort": "8080"}]}})";
  // The :Z option of the document's volume has no counterpart here and must not count as a
  // difference; source and destination are what is compared.
  const std::string mounts =
      R"("Mounts": [{"Type": "bind", "Source": "/srv/web", "Destination": "/data"}])";
  // Cuts the closing brace of the container and puts it back after the added keys, so HostConfig
  // and Mounts land beside Config and not inside it.
  auto container = [&](const std::string& env, const std::string& labels, const std::string& more) {
    std::string json = Running("web", "sha-1", env, labels);
    return json.substr(0, json.size() - 1) + ", " + more + "}";
  };
  // CONTAINER_NAME is not among the document's env keys, yet its presence must not be reported.
  const std::string same = R"(["CONTAINER_NAME=web", "GREETING=two"])";
  struct Case {
    const char* what;
    std::string json;
    std::vector<std::string> differences;  // field key expected actual
  };
  // A dash stands for a side that has no value: "environment OLD - x" is a variable the container
  // has with value x and the document does not.
  auto line = [](const Difference& d) {
    return d.field + " " + d.key + " " + d.expected.value_or("-") + " " + d.actual.value_or("-");
  };
  // A variable is keyed by name, so a new value is one line. A port or volume is keyed by its
  // whole mapping, so moving 8080 to 9090 gives two lines, one expected and absent, one present
  // and unexpected. OLD, found in both the environment and the labels, is reported; PATH, in the
  // environment alone, and maintainer, a label alone, are not. The volume named with 64 letters is
  // passed over, while data is reported.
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
    // Replaces the JSON that Created wrote; the name is already in the container set and the image
    // id is the same, so neither adds drift of its own.
    fake.containerJson["web"] = c.json;
    const auto report = ReadOn(fake, kDocument, Mode::Direct);
    ASSERT_TRUE(report) << c.what << ": " << report.error();
    std::vector<std::string> lines;
    // Row 0 is web because the document has no pod.
    for (const auto& d : report->rows[0].differences) lines.push_back(line(d));
    EXPECT_EQ(lines, c.differences) << c.what;
    EXPECT_EQ(report->InSync(), c.differences.empty()) << c.what;
    // Direct mode must not ask the user manager, so there is no systemctl call here.
    EXPECT_EQ(fake.reads(), (host::Actions{"podman container inspect", "podman image inspect"}));
  }
}

// podman run takes the joined -e=, -p= and -v= words of podmanArgs as it
// takes the document's own keys; serviceArgs is the container's command.
TEST(Read, DirectModeComparesPodmanArgsAsPodmanTakesThem) {
  // --memory=1g is in the arguments but not in the container's JSON, and the first case still
  // expects no difference. The -e= and -p= words inside serviceArgs must not turn up as an
  // expected variable or port.
  constexpr const char* kDocument = R"(
containers:
  web:
    image: img:1
    podmanArgs: "-e=EXTRA=1 -p=9090:90 -v=/srv/x:/x:ro --memory=1g"
    serviceArgs: "serve -e=NOT=podman -p=1:1"
)";
  const std::string ports =
      R"("HostConfig": {"PortBindings": {"90/tcp": [{"HostIp": "", "HostPort": "9090"}]}})";
  // The document's :ro is left out of the comparison, so the volume is keyed as /srv/x:/x.
  const std::string mounts =
      R"("Mounts": [{"Type": "bind", "Source": "/srv/x", "Destination": "/x"}])";
  // The labels stay empty here, so EXTRA is compared because the document asks for it and not
  // because a label names it.
  auto container = [&](const std::string& env, const std::string& more) {
    std::string json = Running("web", "sha-1", env);
    return json.substr(0, json.size() - 1) + ", " + more + "}";
  };
  struct Case {
    const char* what;
    std::string json;
    std::vector<std::string> differences;  // field key expected actual
  };
  // The second container has no HostConfig at all, which must read as no published ports, so
  // 9090:90/tcp is reported as expected and absent.
  const Case cases[] = {
      {.what = "as podman ran it",
       .json = container(R"(["CONTAINER_NAME=web", "EXTRA=1"])", ports + ", " + mounts),
       .differences = {}},
      {.what = "its variable changed, its port and volume gone",
       .json = container(R"(["CONTAINER_NAME=web", "EXTRA=2"])", R"("Mounts": [])"),
       .differences = {"environment EXTRA 1 2", "ports 9090:90/tcp 9090:90/tcp -",
                       "volumes /srv/x:/x /srv/x:/x -"}},
  };
  for (const auto& c : cases) {
    FakeHost fake;
    Created(fake, kDocument, true);
    fake.containerJson["web"] = c.json;
    const auto report = ReadOn(fake, kDocument, Mode::Direct);
    ASSERT_TRUE(report) << c.what << ": " << report.error();
    std::vector<std::string> lines;
    // The differences are compared in the order they come: environment, then ports, then volumes.
    for (const auto& d : report->rows[0].differences) {
      lines.push_back(d.field + " " + d.key + " " + d.expected.value_or("-") + " " +
                      d.actual.value_or("-"));
    }
    EXPECT_EQ(lines, c.differences) << c.what;
  }
}

// Takes the error of the create walk as the expected text instead of spelling it out, so the two
// commands cannot drift apart in what they refuse or how they say it.
TEST(Read, ADocumentCreateRefusesIsRefusedWithTheSameError) {
  // The faults sit at different depths: broken YAML, a wrong type, a name that is not allowed, an
  // unbalanced quote. The one with x is valid as written and breaks only once "a: [" is put in
  // place of {x}.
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
      // Create gets a host of its own, so that whatever it read cannot count in the check on the
      // other host's reads.
      FakeHost forCreate;
      // Both commands read this one file, so an error that names the path would still be equal on
      // both sides.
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
      // The document is refused before the host is asked anything.
      EXPECT_TRUE(fake.reads().empty()) << document;
    }
  }
}

// A read that fails must end the whole reading, since empty answers would otherwise look like
// drift on each row.
TEST(Read, AnUnreachableManagerOrPodmanIsAnError) {
  struct Case {
    // Both the key under which the fake host fails and the label printed when an assertion fails.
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
    // Set after Created, so that the failure hits the reading and not the create run. The other
    // reads keep working, which ties each message to its own call.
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
  // From here db collects three kinds of drift, service, health and image, while web gets image
  // alone through the shared tag and shop stays in sync.
  fake.services["db.service"] = "failed";
  fake.serviceProperties["db.service"]["NRestarts"] = "2";
  fake.imageIds["img:1"] = "sha-2";
  fake.containerJson["db"] = Checked("db", "unhealthy");
  const auto report = ReadOn(fake, kPodDocument, Mode::Units);
  ASSERT_TRUE(report) << report.error();
  // The report holds the path of a temporary file that differs from run to run, so a copy gets a
  // fixed name for the texts to compare with.
  Report shown = *report;
  shown.config = "app.yaml";
  // Columns are as wide as their widest cell. A dash means the column does not apply to the pod,
  // whereas none means that web has no check. The count in the last line takes in the pod row,
  // hence 2 of 3.
  EXPECT_EQ(RenderText(shown, false),
            "   NAME  UNIT  SERVICE                         CONTAINER                              "
            "HEALTH     IMAGE\n"
            "   shop  same  active (running)                running                                "
            "-          -\n"
            "*  web   same  active (running)                running since 2024-01-01 10:00:00 UTC  "
            "none       newer image available locally\n"
            "*  db    same  failed (exit-code), 2 restarts  running since 2024-01-01 10:00:00 UTC  "
            "unhealthy  newer image available locally\n"
            "\n"
            "2 of 3 differ from app.yaml (marked *)\n");
  const std::string coloured = RenderText(shown, true);
  // The reset code follows the text directly, so the padding of a cell stays uncoloured and the
  // escape codes do not shift the columns.
  EXPECT_NE(coloured.find("\033[31m*\033[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\033[31mfailed (exit-code), 2 restarts\033[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\033[31munhealthy\033[0m"), std::string::npos);
  // A container without a check is not in drift, so its health is not shown in red.
  EXPECT_EQ(coloured.find("\033[31mnone"), std::string::npos);

  const std::string json = RenderJson(shown);
  // The parts that span lines pin the indentation as well. The drift list is the one of db, in
  // order, and the restart count comes out as a number although the host gave it as text.
  for (const char* part :
       {R"("format_version": "1.0")", R"("mode": "systemd")", R"("in_sync": false)",
        R"("drift": [
        "service",
        "health",
        "image"
      ])",
        R"("health": "none")", R"("health": "unhealthy")", R"("restarts": 2)",
        R"("state": "newer image available locally")", R"("running_id": "sha-1")",
        R"("local_id": "sha-2")", R"("pod": {
        "state": "running"
      })"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
}

TEST(Render, DirectModeShowsEachContainersHealth) {
  constexpr const char* kDocument = R"(
containers:
  web:
    image: img:1
  db:
    image: img:1
)";
  FakeHost fake;
  Created(fake, kDocument, true);
  fake.containerJson["web"] = Checked("web", "starting");
  // Only the name goes; the JSON that Created wrote stays behind and must not be shown for a
  // missing container.
  fake.containers.erase("db");
  const auto report = ReadOn(fake, kDocument, Mode::Direct);
  ASSERT_TRUE(report) << report.error();
  Report shown = *report;
  shown.config = "app.yaml";
  const std::string text = RenderText(shown, false);
  // Compares the table up to the blank line and leaves the summary out. Direct mode has no unit or
  // service column and shows CONFIG instead, and web, whose check is still starting, carries no
  // mark.
  EXPECT_EQ(text.substr(0, text.find("\n\n")),
            "   NAME  CONTAINER                              HEALTH    IMAGE    CONFIG\n"
            "   web   running since 2024-01-01 10:00:00 UTC  starting  current  same\n"
            "*  db    missing                                -         -        -")
      << text;
  const std::string json = RenderJson(shown);
  // What the table shows as a dash for the missing db is null in the JSON.
  for (const char* part : {R"("health": "starting")", R"("since": null,
        "health": null,)"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
}

}  // namespace
}  // namespace marvik::deploy::drift
