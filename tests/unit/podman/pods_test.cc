#include "podman/pods.h"

#include <gtest/gtest.h>

namespace marvik::podman {
namespace {

TEST(PodCreateArguments, NameReplacePortsThenArgsWords) {
  EXPECT_EQ(
      PodCreateArguments({"mypod", " --userns=keep-id  --network=bridge", {"8080:80", "9090:90"}}),
      (std::vector<std::string>{"pod", "create", "--name", "mypod", "--replace", "-p", "8080:80",
                                "-p", "9090:90", "--userns=keep-id", "--network=bridge"}));
  EXPECT_EQ(PodCreateArguments({"mypod", "", {}}),
            (std::vector<std::string>{"pod", "create", "--name", "mypod", "--replace"}));
}

}  // namespace
}  // namespace marvik::podman
