// What a document wants in each mode: the pod and every container with the
// unit or podman call that it gets, and the errors in create's order.
#include "deploy/desired.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace marvik::deploy {
namespace {

// Feeds small YAML documents through parsing and BuildDesired and checks the plan that comes out:
// unit files in units mode, podman arguments in direct mode. Parse turns text into a document and
// its pod, Build passes both on with the document's own text, and the tables compare each
// resulting field or the first error. Two further tests cover Selection, which decides the
// containers to handle, and LoadDocument, which reads from disk. The expected unit paths contain
// the current user's id, so they follow whoever runs the tests.
const std::string kRoot = "/etc/containers/systemd/users/" + std::to_string(::getuid());

// The placeholder {tag} is filled from init.vars, so web runs img:1. worker has no image and is
// therefore listed but not handled in either mode.
constexpr const char* kPlain = R"(
init:
  vars:
    tag: "1"
containers:
  web:
    image: img:{tag}
    ports: ["8080:80"]
  db:
    image: img:2
  worker:
    env:
      A: b
)";

// The port belongs to the pod, so it is expected among the pod's create arguments and not among
// those of a member.
constexpr const char* kPod = R"(
pod:
  name: shop
  ports: ["8080:80"]
containers:
  web:
    image: img:1
  db:
    image: img:2
)";

// The document parsed, with its pod.
struct Parsed {
  config::Document document;
  config::PodDefinition pod;
};

// Failures are reported with EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller then goes on with empty defaults, and the early return keeps a failed document
// from being dereferenced.
Parsed Parse(const std::string& text) {
  base::Expected<config::Document> document = config::ParseDocument(text);
  EXPECT_TRUE(document) << document.error();
  if (!document) return {};
  base::Expected<config::PodDefinition> pod = config::ReadPodDefinition(*document);
  EXPECT_TRUE(pod) << pod.error();
  return {*document, pod ? *pod : config::PodDefinition{}};
}

base::Expected<Desired> Build(const std::string& text, Mode mode, const Selection& selection) {
  const Parsed parsed = Parse(text);
  // The pod comes from the parsed document, the containers from the text in the third argument;
  // here both stem from the same source.
  return BuildDesired(parsed.document, parsed.pod, parsed.document.Text(), mode, selection);
}

// A container as the table expects it: its unit (units mode) or its
// arguments (direct mode) when it is handled, nothing when not.
struct Container {
  std::string name{};
  // A row that gives only a name thus expects a container that is listed but gets neither unit nor
  // arguments.
  bool handled = false;
  std::string unitPath{};
  std::string unitLine{};  // a line its unit holds
  // The complete podman arguments in order, from "run" to the image.
  std::vector<std::string> args{};
};

TEST(BuildDesired, ThePodAndEveryContainerInEachModeAsSelected) {
  // The document sets neither a time zone nor a restart policy, yet both options are expected. The
  // order counts, as the lists are compared whole.
  const std::vector<std::string> runWeb = {"run",
                                           "--name=web",
                                           "-e=CONTAINER_NAME=web",
                                           "--label=CONTAINER_NAME='web'",
                                           "--label=RUNNING_IN_SYSTEMD=false",
                                           "--tz=Europe/Berlin",
                                           "-p=8080:80",
                                           "--restart=always",
                                           "-d",
                                           "img:1"};
  // Compared with runWeb, --pod=shop stands where the port option was: a member joins the pod and
  // publishes nothing itself.
  const std::vector<std::string> runMember = {"run",
                                              "--name=db",
                                              "-e=CONTAINER_NAME=db",
                                              "--label=CONTAINER_NAME='db'",
                                              "--label=RUNNING_IN_SYSTEMD=false",
                                              "--tz=Europe/Berlin",
                                              "--pod=shop",
                                              "--restart=always",
                                              "-d",
                                              "img:2"};
  // Designated initialisers must follow the order of declaration, so a new field has to be placed
  // where the rows below can name it in turn. The defaults let a row leave out what it expects to
  // be empty.
  struct Case {
    const char* what;
    const char* document;
    Mode mode;
    Selection selection{};
    std::string podUnitPath{};  // units mode, "" without a pod
    std::vector<std::string> podArgs{};
    std::vector<Container> containers{};
    base::StringMap vars{};
  };
  // Selection takes the ignored names first and the updated ones second. In the third row only db
  // is selected, yet the pod's unit is still expected: the selection applies to containers, not to
  // the pod.
  const Case cases[] = {
      {.what = "plain, units, every container with an image",
       .document = kPlain,
       .mode = Mode::Units,
       .containers = {{.name = "web",
                       .handled = true,
                       .unitPath = kRoot + "/web.container",
                       .unitLine = "Image=img:1"},
                      {.name = "db",
                       .handled = true,
                       .unitPath = kRoot + "/db.container",
                       .unitLine = "Image=img:2"},
                      {.name = "worker"}},
       .vars = {{"tag", "1"}}},
      {.what = "plain, direct, one ignored",
       .document = kPlain,
       .mode = Mode::Direct,
       .selection = Selection("db", ""),
       .containers = {{.name = "web", .handled = true, .args = runWeb},
                      {.name = "db"},
                      {.name = "worker"}},
       .vars = {{"tag", "1"}}},
      {.what = "pod, units, one updated",
       .document = kPod,
       .mode = Mode::Units,
       .selection = Selection("", "db"),
       .podUnitPath = kRoot + "/shop/shop.pod",
       .containers = {{.name = "web"},
                      {.name = "db",
                       .handled = true,
                       .unitPath = kRoot + "/shop/db.container",
                       .unitLine = "Pod=shop.pod"}}},
      {.what = "pod, direct, one ignored",
       .document = kPod,
       .mode = Mode::Direct,
       .selection = Selection("web", ""),
       .podArgs = {"pod", "create", "--name", "shop", "--replace", "-p", "8080:80"},
       .containers = {{.name = "web"}, {.name = "db", .handled = true, .args = runMember}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const base::Expected<Desired> desired = Build(c.document, c.mode, c.selection);
    ASSERT_TRUE(desired) << desired.error();
    EXPECT_EQ(desired->mode, c.mode);
    EXPECT_EQ(desired->pod.unit.path, c.podUnitPath);
    // The service name is fixed, so a row with a pod of another name would need its own expected
    // value.
    EXPECT_EQ(desired->pod.unit.service, c.podUnitPath.empty() ? "" : "shop-pod.service");
    EXPECT_EQ(desired->pod.createArguments, c.podArgs);
    EXPECT_EQ(desired->vars, c.vars);
    // The loop below indexes both lists, so a difference in size has to end the test here.
    // Containers that are not handled keep their place in the document's order.
    ASSERT_EQ(desired->containers.size(), c.containers.size());
    base::StringList names;
    for (size_t i = 0; i < c.containers.size(); ++i) {
      const WantedContainer& got = desired->containers[i];
      const Container& want = c.containers[i];
      names.push_back(want.name);
      EXPECT_EQ(got.definition.name, want.name);
      EXPECT_EQ(got.handled, want.handled) << want.name;
      EXPECT_EQ(got.unit.path, want.unitPath) << want.name;
      EXPECT_EQ(got.unit.service, want.unitPath.empty() ? "" : want.name + ".service");
      EXPECT_EQ(got.unit.name, want.unitPath.empty() ? "" : want.name);
      if (!want.unitLine.empty()) {
        // The newlines on both sides make this match a whole line: "Image=img:1" is not found in
        // "Image=img:10". A line at the very start of the unit would not match either.
        EXPECT_NE(got.unit.text.find("\n" + want.unitLine + "\n"), std::string::npos)
            << want.name << ":\n"
            << got.unit.text;
      } else {
        // Reached for direct mode and for containers not handled; a row that expects a unit must
        // therefore set unitLine, or it fails here.
        EXPECT_EQ(got.unit.text, "") << want.name;
      }
      EXPECT_EQ(got.runArguments, want.args) << want.name;
    }
    // Names() covers the containers that are not handled too, so the first row yields web, db and
    // worker.
    EXPECT_EQ(desired->Names(), names);
  }
}

TEST(BuildDesired, TheFirstErrorInCreatesOrderAndOnlyHandledContainersAreChecked) {
  // Valid YAML whose value holds a lone single quote. Parsing therefore succeeds, and the error
  // arises only when BuildDesired splits the arguments.
  const std::string badWeb = "  web:\n    image: img:1\n    serviceArgs: \"'unbalanced\"\n";
  // Has to pass ReadPodDefinition as well, or Parse would report a failure before BuildDesired is
  // called.
  const std::string badPod = "pod:\n  name: shop\n  args: \"--network='a\"\n";
  struct Case {
    const char* what;
    std::string document;
    Mode mode;
    Selection selection{};
    std::string error{};  // "" when it builds
  };
  // The rows pair mistakes to fix which is reported: init.vars before a container, a container
  // before the pod. The pod's own mistake shows only once its containers are correct, and its
  // wording differs by mode.
  const Case cases[] = {
      {.what = "init.vars first",
       .document = "init:\n  vars: [a]\ncontainers:\n" + badWeb,
       .mode = Mode::Units,
       .error = "Invalid value at init.vars in config file: expected a mapping, found a list"},
      {.what = "a container before the pod, units",
       .document = badPod + "containers:\n" + badWeb,
       .mode = Mode::Units,
       .error = "Container web: the value of serviceArgs has an unbalanced quote"},
      {.what = "a container before the pod, direct",
       .document = badPod + "containers:\n" + badWeb,
       .mode = Mode::Direct,
       .error = "Container web: the value of serviceArgs has an unbalanced quote"},
      {.what = "the pod's unit",
       .document = badPod + "containers:\n  web:\n    image: img:1\n",
       .mode = Mode::Units,
       .error = "Failed to write Quadlet pod file: the value of args has an unbalanced quote"},
      {.what = "the pod's create arguments",
       .document = badPod + "containers:\n  web:\n    image: img:1\n",
       .mode = Mode::Direct,
       .error = "Pod shop: the value of args has an unbalanced quote"},
      {.what = "an ignored container is not checked",
       .document = "containers:\n" + badWeb,
       .mode = Mode::Units,
       .selection = Selection("web", ""),
       .error = ""},
      {.what = "nor one that --update leaves out",
       .document = "containers:\n" + badWeb + "  db:\n    image: img:2\n",
       .mode = Mode::Direct,
       .selection = Selection("", "db"),
       .error = ""},
  };
  for (const auto& c : cases) {
    const base::Expected<Desired> desired = Build(c.document, c.mode, c.selection);
    EXPECT_EQ(desired ? "" : desired.error(), c.error) << c.what;
  }
}

TEST(BuildDesired, TheContainersComeFromTheGivenTextAndThePodFromTheDocument) {
  const Parsed parsed = Parse(kPod);
  // Names a container that the parsed document lacks. The result must hold api alone, without web
  // and db, but still in the folder of the pod shop.
  const std::string afterInit = "containers:\n  api:\n    image: img:3\n";
  const base::Expected<Desired> desired =
      BuildDesired(parsed.document, parsed.pod, afterInit, Mode::Units);
  ASSERT_TRUE(desired) << desired.error();
  EXPECT_EQ(desired->PodName(), "shop");
  EXPECT_EQ(desired->Names(), (base::StringList{"api"}));
  EXPECT_EQ(desired->containers[0].unit.path, kRoot + "/shop/api.container");
}

TEST(Selection, IgnoreThenUpdateWithTheirLines) {
  // With both lists empty every container is selected, and the line to log is empty.
  const Selection every;
  EXPECT_EQ(every.Selected("web"), std::pair(true, std::string()));
  // Names may be separated by commas, spaces or both. db stands in both lists to show that
  // ignoring wins over updating; api stands in neither and is skipped, because an update list was
  // given.
  const Selection chosen("db, cache", "web db");
  EXPECT_EQ(chosen.Selected("db"), std::pair(false, std::string("Ignoring service db")));
  EXPECT_EQ(chosen.Selected("web"), std::pair(true, std::string("Updating service web")));
  EXPECT_EQ(chosen.Selected("api"), std::pair(false, std::string("Skipping service api")));
  // The argument holds the names the document has. Of the chosen ones only cache is not among
  // them, so it alone is reported, with the option that named it.
  EXPECT_EQ(chosen.UnknownNames({"web", "db"}),
            (base::StringList{"The config file has no container cache (named by --ignore)"}));
}

TEST(LoadDocument, AnUnreadableOrMalformedDocumentIsOneError) {
  const log::Logger quiet(log::Level::Error, "");
  // The process id keeps test processes that run at the same time from sharing the file.
  const std::string path = testing::TempDir() + "desired_test_" + std::to_string(::getpid());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before LoadDocument opens it.
  std::ofstream(path) << "a: [";
  const base::Expected<config::Document> malformed = LoadDocument(path, quiet);
  ::unlink(path.c_str());
  // Checked only after the file is unlinked, so a failure here leaves nothing behind.
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error(),
            "Error reading config file: While parsing config: yaml: line 2, column 5: did not "
            "find expected node content");
  // The same path, now without its file, gives the second case. Both errors share the prefix, but
  // only the malformed text adds "While parsing config".
  const base::Expected<config::Document> missing = LoadDocument(path, quiet);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Error reading config file: open " + path + ": no such file or directory");
}

}  // namespace
}  // namespace marvik::deploy
