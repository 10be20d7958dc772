// What podman inspect answers of containers, images and pods, and the
// publish notation.
#include "podman/inspect.h"

#include <gtest/gtest.h>

#include "answer.h"

namespace marvik::podman {
namespace {

using testing_support::Answer;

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
  EXPECT_FALSE(c.running);
  EXPECT_EQ(c.exitCode, 137);
  EXPECT_EQ(c.startedAt, "2024-05-01T10:00:00.123456789+02:00");
  EXPECT_EQ(c.finishedAt, "2024-05-01T11:00:00.5+02:00");
  EXPECT_EQ(c.env, (std::vector<std::string>{"PATH=/usr/bin", "container=podman", "GREETING=hi",
                                             "GREETING=hello"}));
  EXPECT_EQ(c.labels.at("GREETING"), "hello");
  EXPECT_EQ(c.ports,
            (std::vector<Binding>{{"127.0.0.1", "18080", "80/tcp"}, {"", "18081", "81/udp"}}));
  EXPECT_EQ(c.mounts, (std::vector<std::string>{"named:/n", "/srv/data:/data"}));

  const auto running = ParseContainers(
      Answer(0, R"({"Name": "db", "State": {"Status": "running", "Running": true}})"));
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(running->at("db").running);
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

}  // namespace
}  // namespace marvik::podman
