#include "quadlet/container_unit.h"

#include <gtest/gtest.h>

#include "config/fixtures.h"

namespace marvik::quadlet {
namespace {

using config::fixtures::RichContainer;

// The unit's text; a refusal fails the test.
std::string Unit(const config::ContainerDefinition& c, const std::string& pod) {
  base::Expected<std::string> unit = ContainerUnitText(c, pod);
  EXPECT_TRUE(unit) << unit.error();
  return unit ? *unit : "";
}

TEST(ContainerUnitText, StandaloneContainerWithEveryRow) {
  EXPECT_EQ(Unit(RichContainer(), ""),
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
  config::ContainerDefinition c;
  c.name = "db";
  c.image = "img";
  c.ports = {"5432:5432"};
  EXPECT_EQ(Unit(c, "mypod"),
            "[Container]\nContainerName=db\nEnvironment=CONTAINER_NAME='db'\nImage=img\n"
            "Timezone=Europe/Berlin\nPod=mypod.pod\nLabel=RUNNING_IN_SYSTEMD=true\n\n"
            "[Install]\nWantedBy=default.target\n");
}

TEST(ExtractArgumentValue, JoinedFormOnlyFirstWins) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"--network=host", "--network", "host"},
      {"--network host", "--network", ""},
      {"--network=", "--network", ""},
      {"--network=a --network=b", "--network", "a"},
      {"--networks=x --network=y", "--network", "y"},
      {"--opt=a=b", "--opt", "a=b"},
      // Words as the generator reads Exec=: quotes group and are removed.
      {"--userns='keep-id'", "--userns", "keep-id"},
      {"--label 'a=b c' --network=\"my net\"", "--network", "my net"},
      {"--network='unbalanced", "--network", ""},
      {"", "--userns", ""},
  };
  for (const auto& [args, flag, want] : cases) {
    EXPECT_EQ(extractArgumentValue(args, flag), want) << args;
  }
}

TEST(UncarriedWords, EveryWordButTheFirstJoinedUsernsAndNetwork) {
  const std::pair<const char*, base::StringList> cases[] = {
      {"--userns=keep-id --network=host", {}},
      {"--memory=1g --userns=keep-id  --network=host --network=other",
       {"--memory=1g", "--network=other"}},
      {"--network host", {"--network", "host"}},
      {"--network= --network=x", {"--network=", "--network=x"}},
      {"", {}},
  };
  for (const auto& [args, want] : cases) {
    EXPECT_EQ(UncarriedWords(args), want) << args;
  }
}

}  // namespace
}  // namespace marvik::quadlet
