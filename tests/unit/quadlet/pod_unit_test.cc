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

TEST(PodUnitText, ALineBreakInTheNameOrAPortIsRefused) {
  EXPECT_EQ(PodUnitText({"p\nx", "", {"1:1\n"}}).error(), "the pod name contains a line break");
  EXPECT_EQ(PodUnitText({"p", "", {"1:1", "2:2\r"}}).error(),
            "a port of the pod contains a line break");
}

}  // namespace
}  // namespace marvik::quadlet
