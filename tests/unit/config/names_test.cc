/*
 * Checks which container names, pod names and image texts are accepted, and how refusals are
 * worded, by calling the checks directly without a document.
 */
#include "config/names.h"

#include <gtest/gtest.h>

#include "config/fixtures.h"

namespace marvik::config {
namespace {

using fixtures::kNameRule;

TEST(CheckName, PodmansRuleAndWhatAUnitFileNameCanHold) {
  for (const std::string good : {"web", "Web2", "0db", "web.blue", "a_b-c", "x"}) {
    EXPECT_TRUE(CheckName(NameKind::Container, good)) << good;
  }
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "a/b", "-web", "--all", "_x", ".hidden", "a b",
                                "web,db", "wéb", std::string("a\0b", 3)}) {
    // The refused name is quoted byte for byte, even with a NUL inside, which is why that case
    // gives its length of 3.
    EXPECT_EQ(CheckName(NameKind::Container, bad).error(),
              "Invalid container name \"" + bad + "\": " + kNameRule)
        << bad;
  }
  EXPECT_EQ(CheckName(NameKind::Pod, "a/b").error(), "Invalid pod name \"a/b\": " + kNameRule);

  EXPECT_TRUE(CheckName(NameKind::Container, std::string(245, 'a')));
  EXPECT_EQ(CheckName(NameKind::Container, std::string(246, 'a')).error(),
            "Invalid container name \"" + std::string(246, 'a') +
                "\": it is longer than 245 bytes, too long for the file names of its units");
  // The limit for pods is two bytes lower than for containers: 243 passes and 244 does not.
  EXPECT_TRUE(CheckName(NameKind::Pod, std::string(243, 'p')));
  EXPECT_FALSE(CheckName(NameKind::Pod, std::string(244, 'p')));
}

TEST(CheckImage, NeverAnOption) {
  EXPECT_TRUE(CheckImage("web", "nginx:1"));
  // An empty image passes, so a container that sets none can still be read.
  EXPECT_TRUE(CheckImage("web", ""));
  EXPECT_EQ(CheckImage("web", "-x").error(),
            "Invalid image \"-x\" of container web: it must not begin with \"-\"");
}

}  // namespace
}  // namespace marvik::config
