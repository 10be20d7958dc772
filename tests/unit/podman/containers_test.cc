#include "podman/containers.h"

#include <gtest/gtest.h>

#include <functional>

#include "config/fixtures.h"

namespace marvik::podman {
namespace {

using config::fixtures::RichContainer;

// The arguments; a refusal fails the test.
std::vector<std::string> Arguments(const config::ContainerDefinition& c, const std::string& pod) {
  base::Expected<std::vector<std::string>> args = RunArguments(c, pod);
  EXPECT_TRUE(args) << args.error();
  return args ? *args : std::vector<std::string>{};
}

TEST(RunArguments, RowsInOrder) {
  config::ContainerDefinition c = RichContainer();
  c.replace = true;
  EXPECT_EQ(Arguments(c, "mypod"), (std::vector<std::string>{"run",
                                                             "--name=web",
                                                             "-e=CONTAINER_NAME=web",
                                                             "--label=CONTAINER_NAME='web'",
                                                             "--replace",
                                                             "--cap-add=NET_ADMIN",
                                                             "-v=/srv/app:/data:Z",
                                                             "-e=db_host=x",
                                                             "--label=db_host=x",
                                                             "-e=Port=0080",
                                                             "--label=Port=0080",
                                                             "--label=RUNNING_IN_SYSTEMD=false",
                                                             "--tz=Europe/Berlin",
                                                             "--secret=s1",
                                                             "--secret=s2",
                                                             "-p=8080:80",
                                                             "-p=443:443",
                                                             "--pod=mypod",
                                                             "--memory=1g",
                                                             "--userns=keep-id",
                                                             "--network=host",
                                                             "--network=other",
                                                             "--restart=always",
                                                             "-d",
                                                             "registry.example.com/web:1",
                                                             "httpd",
                                                             "-f",
                                                             "-p",
                                                             "8080"}));
}

TEST(RunArguments, AHealthCheckGetsItsOptionsBeforeTheImage) {
  config::ContainerDefinition c;
  c.name = "web";
  c.image = "img";
  c.health = {{"cmd", "pg_isready -U 'app user'"}, {"timeout", "3s"}, {"retries", "4"}};
  EXPECT_EQ(Arguments(c, ""),
            (std::vector<std::string>{
                "run", "--name=web", "-e=CONTAINER_NAME=web", "--label=CONTAINER_NAME='web'",
                "--label=RUNNING_IN_SYSTEMD=false", "--tz=Europe/Berlin",
                R"(--health-cmd=["pg_isready","-U","app user"])", "--health-timeout=3s",
                "--health-retries=4", "--restart=always", "-d", "img"}));
  c.health = {{"retries", "4"}};
  base::Expected<std::vector<std::string>> refused = RunArguments(c, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Container web: the value of health.cmd is missing: a health check needs its command");
}

TEST(RunArguments, MinimalContainerEndsWithRestartDetachImage) {
  config::ContainerDefinition c;
  c.name = "x";
  c.image = "img";
  EXPECT_EQ(Arguments(c, ""), (std::vector<std::string>{
                                  "run", "--name=x", "-e=CONTAINER_NAME=x",
                                  "--label=CONTAINER_NAME='x'", "--label=RUNNING_IN_SYSTEMD=false",
                                  "--tz=Europe/Berlin", "--restart=always", "-d", "img"}));
}

TEST(RunArguments, AValueNoArgumentCanCarryIsRefusedNamingTheContainerAndItsKey) {
  using Change = std::function<void(config::ContainerDefinition&)>;
  const std::string nul(1, '\0');
  // change of RichContainer() | refusal after "Container web: the value of "
  const std::pair<Change, std::string> cases[] = {
      {[](auto& c) { c.serviceArgs = "sh -c 'x"; }, "serviceArgs has an unbalanced quote"},
      {[](auto& c) { c.serviceArgs = "x\\"; }, "serviceArgs ends with a backslash"},
      {[](auto& c) { c.podmanArgs = "--label \"a"; }, "podmanArgs has an unbalanced quote"},
      {[&](auto& c) { c.podmanArgs = "--x" + nul; }, "podmanArgs contains a NUL byte"},
      {[&](auto& c) { c.image = "img" + nul; }, "image contains a NUL byte"},
      {[&](auto& c) {
         c.env = {{"a", "1"}, {"b" + nul, "2"}};
       },
       "env contains a NUL byte"},
      {[&](auto& c) {
         c.env = {{"a", "1"}, {"b", nul}};
       },
       "env.b contains a NUL byte"},
      {[&](auto& c) { c.secrets.push_back(nul); }, "secrets contains a NUL byte"},
      {[&](auto& c) { c.volumes.push_back(nul); }, "volumes contains a NUL byte"},
      {[&](auto& c) { c.capAdd.push_back(nul); }, "cap_add contains a NUL byte"},
      {[&](auto& c) { c.ports.push_back(nul); }, "ports contains a NUL byte"},
      // Of two faults the one of the earlier key: the command lines come first.
      {[&](auto& c) {
         c.image = nul;
         c.podmanArgs = "'";
       },
       "podmanArgs has an unbalanced quote"},
      {[](auto& c) {
         c.podmanArgs = "'";
         c.serviceArgs = "'";
       },
       "serviceArgs has an unbalanced quote"},
      {[&](auto& c) {
         c.ports = {nul};
         c.secrets = {nul};
       },
       "secrets contains a NUL byte"},
  };
  for (const auto& [change, refusal] : cases) {
    config::ContainerDefinition c = RichContainer();
    change(c);
    base::Expected<std::vector<std::string>> args = RunArguments(c, "");
    ASSERT_FALSE(args) << refusal;
    EXPECT_EQ(args.error(), "Container web: the value of " + refusal);
  }
}

TEST(RunArguments, ValuesThatNoUnitLineCouldCarryStillRun) {
  // Direct mode passes each value as one argument: a line break is no fault.
  config::ContainerDefinition c;
  c.name = "x";
  c.image = "img\n";
  c.ports = {""};
  c.env = {{"K", "a\nb"}};
  EXPECT_EQ(Arguments(c, ""),
            (std::vector<std::string>{"run", "--name=x", "-e=CONTAINER_NAME=x",
                                      "--label=CONTAINER_NAME='x'", "-e=K=a\nb", "--label=K=a\nb",
                                      "--label=RUNNING_IN_SYSTEMD=false", "--tz=Europe/Berlin",
                                      "-p=", "--restart=always", "-d", "img\n"}));
}

}  // namespace
}  // namespace marvik::podman
