#include <gtest/gtest.h>

#include "utils/container_unit.h"
#include "utils/direct_run.h"
#include "utils/pod.h"
#include "utils/podman.h"

namespace utils {
namespace {

ContainerDefinition Rich() {
  ContainerDefinition c;
  c.name = "web";
  c.image = "registry.example.com/web:1";
  c.serviceArgs = "httpd -f -p 8080";
  c.podmanArgs = "--memory=1g --userns=keep-id  --network=host --network=other";
  c.autoUpdate = "True";
  c.env = {{"db_host", "x"}, {"Port", "0080"}};
  c.secrets = {"s1", "s2"};
  c.volumes = {"/srv/app:/data:Z"};
  c.cap_add = {"NET_ADMIN"};
  c.ports = {"8080:80", "443:443"};
  return c;
}

TEST(ContainerUnitText, StandaloneContainerWithEveryRow) {
  EXPECT_EQ(ContainerUnitText(Rich(), ""),
            "[Container]\n"
            "ContainerName=web\n"
            "Environment=CONTAINER_NAME='web'\n"
            "Image=registry.example.com/web:1\n"
            "Timezone=Europe/Berlin\n"
            "AutoUpdate=registry\n"
            "PublishPort=8080:80\n"
            "PublishPort=443:443\n"
            "Exec=httpd -f -p 8080\n"
            "UserNS=keep-id\n"
            "Network=host\n"
            "AddCapability=NET_ADMIN\n"
            "Volume=/srv/app:/data:Z\n"
            "Environment=DB_HOST='x'\n"
            "Label=DB_HOST='x'\n"
            "Environment=PORT='0080'\n"
            "Label=PORT='0080'\n"
            "Label=RUNNING_IN_SYSTEMD=true\n"
            "Secret=s1\n"
            "Secret=s2\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
}

TEST(ContainerUnitText, PodMemberHasPodLineAndNoPorts) {
  ContainerDefinition c;
  c.name = "db";
  c.image = "img";
  c.ports = {"5432:5432"};
  c.autoUpdate = "TRUE";
  EXPECT_EQ(ContainerUnitText(c, "mypod"),
            "[Container]\nContainerName=db\nEnvironment=CONTAINER_NAME='db'\nImage=img\n"
            "Timezone=Europe/Berlin\nPod=mypod.pod\nLabel=RUNNING_IN_SYSTEMD=true\n\n"
            "[Install]\nWantedBy=default.target\n");
}

TEST(ContainerUnitPath, QuadletRootOrPodFolder) {
  const std::string root = "/etc/containers/systemd/users/" + std::to_string(::getuid());
  EXPECT_EQ(ContainerUnitPath("web", ""), root + "/web.container");
  EXPECT_EQ(ContainerUnitPath("web", "mypod"), root + "/mypod/web.container");
}

TEST(ExtractArgumentValue, JoinedFormOnlyFirstWins) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"--network=host", "--network", "host"},
      {"--network host", "--network", ""},
      {"--network=", "--network", ""},
      {"--network=a --network=b", "--network", "a"},
      {"--networks=x --network=y", "--network", "y"},
      {"--opt=a=b", "--opt", "a=b"},
      {"--userns='keep-id'", "--userns", "'keep-id'"},
      {"", "--userns", ""},
  };
  for (const auto& [args, flag, want] : cases) {
    EXPECT_EQ(extractArgumentValue(args, flag), want) << args;
  }
}

TEST(PodUnitText, PortsAndTheTwoArgsValues) {
  EXPECT_EQ(PodUnitText("mypod", {"8080:80"}, "--userns=keep-id --label=x --network=bridge"),
            "[Pod]\nPodName=mypod\nPublishPort=8080:80\nUserNS=keep-id\nNetwork=bridge\n\n"
            "[Install]\nWantedBy=default.target\n");
  EXPECT_EQ(PodUnitText("p", {}, ""), "[Pod]\nPodName=p\n\n[Install]\nWantedBy=default.target\n");
}

TEST(PodCreateArguments, NameReplacePortsThenArgsWords) {
  EXPECT_EQ(
      PodCreateArguments("mypod", {"8080:80", "9090:90"}, " --userns=keep-id  --network=bridge"),
      (std::vector<std::string>{"pod", "create", "--name", "mypod", "--replace", "-p", "8080:80",
                                "-p", "9090:90", "--userns=keep-id", "--network=bridge"}));
  EXPECT_EQ(PodCreateArguments("mypod", {}, ""),
            (std::vector<std::string>{"pod", "create", "--name", "mypod", "--replace"}));
}

TEST(RunArguments, RowsInOrder) {
  ContainerDefinition c = Rich();
  c.replace = "true";
  EXPECT_EQ(RunArguments(c, "mypod"), (std::vector<std::string>{"run",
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
  ContainerDefinition c;
  c.name = "x";
  c.image = "img";
  c.replace = "True";
  EXPECT_EQ(
      RunArguments(c, ""),
      (std::vector<std::string>{"run", "--name=x", "-e=CONTAINER_NAME=x",
                                "--label=CONTAINER_NAME='x'", "--label=RUNNING_IN_SYSTEMD=false",
                                "--tz=Europe/Berlin", "--restart=always", "-d", "img"}));
}

TEST(HostPort, PublishNotation) {
  const std::pair<const char*, const char*> cases[] = {
      {"8080:80", "8080"},
      {"8080", "8080"},
      {"8080:80/tcp", "8080"},
      {"127.0.0.1:8080:80", "8080"},
      {"[::1]:8080:80", "8080"},
      {"127.0.0.1::80", ""},
      {"[::1]::80", ""},
      {"8080/udp", "8080"},
      {"8000-8010:80-90", "8000-8010"},
  };
  for (const auto& [spec, want] : cases) EXPECT_EQ(HostPort(spec), want) << spec;
}

}  // namespace
}  // namespace utils
