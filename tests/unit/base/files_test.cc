#include "base/files.h"

#include <gtest/gtest.h>

namespace marvik::base {
namespace {

TEST(CleanPath, ResolvesLexically) {
  const std::pair<const char*, const char*> cases[] = {
      {"/etc//containers/./systemd/", "/etc/containers/systemd"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"a/../../b", "../b"},
      {"", "."},
      {"./", "."},
      {"/etc/containers/systemd/users/1000/pod/../x.container",
       "/etc/containers/systemd/users/1000/x.container"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

}  // namespace
}  // namespace marvik::base
