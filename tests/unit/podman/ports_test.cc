#include "podman/ports.h"

#include <gtest/gtest.h>

namespace marvik::podman {
namespace {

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
}  // namespace marvik::podman
