#include "config/definitions.h"

#include <gtest/gtest.h>

#include "config/fixtures.h"

namespace marvik::config {
namespace {

using fixtures::Parse;

TEST(ContainerDefinition, ReadsEveryField) {
  const Document document = Parse(
      "containers:\n"
      "  web:\n"
      "    image: nginx\n"
      "    serviceArgs: sleep 1\n"
      "    podmanArgs: --userns=keep-id\n"
      "    replace: true\n"
      "    autoUpdate: 'True'\n"
      "    env: {Z: 1, A: 2}\n"
      "    secrets: [s1]\n"
      "    volumes: [/srv:/data]\n"
      "    cap_add: [NET_ADMIN]\n"
      "    ports: ['8080:80']\n");
  base::Expected<ContainerDefinition> read = ReadContainerDefinition(document, "web");
  ASSERT_TRUE(read) << read.error();
  const ContainerDefinition& c = *read;
  EXPECT_EQ(c.name, "web");
  EXPECT_EQ(c.image, "nginx");
  EXPECT_EQ(c.serviceArgs, "sleep 1");
  EXPECT_EQ(c.podmanArgs, "--userns=keep-id");
  EXPECT_EQ(c.replace, "true");
  EXPECT_EQ(c.autoUpdate, "True");
  EXPECT_EQ(c.env, (base::StringMap{{"Z", "1"}, {"A", "2"}}));
  EXPECT_EQ(c.secrets, base::StringList{"s1"});
  EXPECT_EQ(c.volumes, base::StringList{"/srv:/data"});
  EXPECT_EQ(c.capAdd, base::StringList{"NET_ADMIN"});
  EXPECT_EQ(c.ports, base::StringList{"8080:80"});
  EXPECT_EQ(
      DescribeContainer(c),
      (base::StringList{"Service: web", "env: map[A:2 Z:1]", "podmanArgs: --userns=keep-id",
                        "serviceArgs: sleep 1", "secrets: [s1]", "volumes: [/srv:/data]",
                        "cap_adds: [NET_ADMIN]", "container_ports: [8080:80]", "image: nginx"}));
}

TEST(ContainerDefinition, TheFirstBadValueInReadingOrderIsReported) {
  const Document document = Parse(
      "containers:\n"
      "  web:\n"
      "    image: [a]\n"
      "    ports: [[1]]\n"
      "    podmanArgs: {a: b}\n");
  EXPECT_EQ(ReadContainerDefinition(document, "web").error(),
            "Invalid value at containers.web.podmanArgs in config file: expected a text, found a "
            "mapping");
}

TEST(PodDefinition, PortsOnlyWithAName) {
  base::Expected<PodDefinition> pod =
      ReadPodDefinition(Parse("pod:\n  name: p\n  args: --x\n  ports: [1:1]\n"));
  ASSERT_TRUE(pod) << pod.error();
  EXPECT_EQ(pod->name, "p");
  EXPECT_EQ(pod->args, "--x");
  EXPECT_EQ(pod->ports, base::StringList{"1:1"});
  // Without a name the ports are not read, so even a bad value passes.
  pod = ReadPodDefinition(Parse("pod:\n  ports: [[1]]\n"));
  ASSERT_TRUE(pod);
  EXPECT_TRUE(pod->ports.empty());
  EXPECT_FALSE(ReadPodDefinition(Parse("pod:\n  name: p\n  ports: [[1]]\n")));
}

TEST(ListContainerNames, KeepsDocumentOrderAndRefusesAMissingMapping) {
  EXPECT_EQ(*ListContainerNames(Parse("containers:\n  z: {}\n  a: {}\n  m.n: {}\n")),
            (base::StringList{"z", "a", "m.n"}));
  EXPECT_TRUE(ListContainerNames(Parse("containers: {}\n"))->empty());
  for (const char* text : {"pod:\n  name: p\n", "containers: [a]\n", ""}) {
    EXPECT_EQ(ListContainerNames(Parse(text)).error(),
              "Config file has no 'containers' mapping of container names to settings")
        << text;
  }
}

}  // namespace
}  // namespace marvik::config
