#include "podman/containers.h"

#include <gtest/gtest.h>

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

TEST(RunArguments, MinimalContainerEndsWithRestartDetachImage) {
  config::ContainerDefinition c;
  c.name = "x";
  c.image = "img";
  EXPECT_EQ(Arguments(c, ""), (std::vector<std::string>{
                                  "run", "--name=x", "-e=CONTAINER_NAME=x",
                                  "--label=CONTAINER_NAME='x'", "--label=RUNNING_IN_SYSTEMD=false",
                                  "--tz=Europe/Berlin", "--restart=always", "-d", "img"}));
}

}  // namespace
}  // namespace marvik::podman
