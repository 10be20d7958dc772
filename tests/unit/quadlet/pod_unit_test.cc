#include "quadlet/pod_unit.h"

#include <gtest/gtest.h>

namespace marvik::quadlet {
namespace {

TEST(PodUnitText, PortsAndTheTwoArgsValues) {
  EXPECT_EQ(*PodUnitText({"mypod", "--userns=keep-id --label=x --network=bridge", {"8080:80"}}),
            "[Pod]\nPodName=mypod\nPublishPort=8080:80\nUserNS=keep-id\nNetwork=bridge\n\n"
            "[Install]\nWantedBy=default.target\n");
  EXPECT_EQ(*PodUnitText({"p", "", {}}),
            "[Pod]\nPodName=p\n\n[Install]\nWantedBy=default.target\n");
}

TEST(PodUnitText, QuotedArgsGiveTheirWordsAndSpecialCharactersAreKept) {
  EXPECT_EQ(*PodUnitText({"p", "--userns='keep-id' --network=\"50%$\"", {"80:80"}}),
            "[Pod]\nPodName=p\nPublishPort=80:80\nUserNS=keep-id\nNetwork=50%%$$\n\n"
            "[Install]\nWantedBy=default.target\n");
}

TEST(PodUnitText, AValueNoLineCanCarryIsRefusedNamingItsKey) {
  const std::pair<config::PodDefinition, const char*> cases[] = {
      {{"p\nx", "", {"1:1\n"}},
       "the value of name contains a line break, which a unit file line cannot hold"},
      {{"p", "", {"1:1", "2:2\r"}},
       "the value of ports contains a line break, which a unit file line cannot hold"},
      {{"p", "", {""}}, "the value of ports is empty, which a unit file line cannot hold"},
      {{"p", "--network='a", {}}, "the value of args has an unbalanced quote"},
      {{"p", "--network=\" a\"", {}},
       "the value of args starts or ends with white space or ends with a backslash, which a unit "
       "file line cannot hold"},
      {{"p", "--userns=auto --network=db.container", {}},
       "the value of args \"--network=db.container\" ends in \".container\", which the Quadlet "
       "generator takes for the name of a Quadlet unit"},
  };
  for (const auto& [pod, error] : cases) {
    EXPECT_EQ(PodUnitText(pod).error(), error) << pod.name << " " << pod.args;
  }
}

}  // namespace
}  // namespace marvik::quadlet
