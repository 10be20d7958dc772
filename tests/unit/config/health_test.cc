// A container's health check: durations as podman reads them, the refusals
// of each value, the exec form of the command and the wait it allows.
#include "config/health.h"

#include <gtest/gtest.h>

namespace marvik::config {
namespace {

// Fractions round up, so 500ms gives 1 and 1.5s gives 2. A number needs its unit, except for a
// plain 0. An empty optional means refused, as for 9999999h, which would be 35,999,996,400
// seconds, more than 32 bits hold.
TEST(DurationSeconds, PodmansSpellingsRoundedUpToWholeSeconds) {
  const std::pair<const char*, std::optional<unsigned>> cases[] = {
      {"30s", 30}, {"1m", 60},     {"1m30s", 90}, {"500ms", 1},     {"1.5s", 2}, {"2h", 7200},
      {"0", 0},    {"0s", 0},      {"", {}},      {"30", {}},       {"s", {}},   {"1x", {}},
      {"-1s", {}}, {"1m 30s", {}}, {"1..5s", {}}, {"9999999h", {}},
  };
  for (const auto& [text, seconds] : cases) {
    EXPECT_EQ(DurationSeconds(text), seconds) << text;
  }
}

// A command is required as soon as any other key is set, and one of blanks alone counts as empty.
TEST(ReadHealth, EachValueIsCheckedAndTheFirstFaultNamesItsKey) {
  const std::pair<base::StringMap, std::string> cases[] = {
      {{{"interval", "5s"}},
       "the value of health.cmd is missing: a health check needs its command"},
      {{{"cmd", "curl 'http://x"}}, "the value of health.cmd has an unbalanced quote"},
      {{{"cmd", "  "}},
       "the value of health.cmd is empty: give the command that checks the container"},
      {{{"cmd", "true"}, {"interval", "5"}},
       "the value of health.interval is not a duration as podman writes one (30s, 1m, 1m30s, "
       "500ms): \"5\""},
      {{{"cmd", "true"}, {"timeout", "soon"}},
       "the value of health.timeout is not a duration as podman writes one (30s, 1m, 1m30s, "
       "500ms): \"soon\""},
      {{{"cmd", "true"}, {"retries", "0"}},
       "the value of health.retries is not a whole number of at least 1: \"0\""},
      {{{"cmd", "true"}, {"retries", "2.5"}},
       "the value of health.retries is not a whole number of at least 1: \"2.5\""},
  };
  for (const auto& [health, error] : cases) {
    base::Expected<std::optional<HealthCheck>> read = ReadHealth(health);
    ASSERT_FALSE(read) << error;
    // rfind from position 0 matches at the start only, so the message may go on after the expected
    // text.
    EXPECT_EQ(read.error().rfind(error, 0), 0u) << read.error();
  }
  // No health keys at all is a success without a check, not a fault.
  base::Expected<std::optional<HealthCheck>> none = ReadHealth({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(ReadHealth, TheCommandKeepsEveryWordExactlyInItsExecForm) {
  base::Expected<std::optional<HealthCheck>> read =
      ReadHealth({{"cmd", R"x(sh -c 'test "$(cat /ready)" = ok\\done')x"}, {"retries", "2"}});
  // Two levels: the read must succeed, and the optional inside must hold a check.
  ASSERT_TRUE(read && *read) << (read ? "" : read.error());
  // The single quotes make one word of the test expression. Its double quotes are escaped for
  // JSON, and $(cat /ready) stays as written.
  EXPECT_EQ((*read)->ExecForm(), R"x(["sh","-c","test \"$(cat /ready)\" = ok\\done"])x");
  EXPECT_EQ((*read)->retries, "2");
  HealthCheck control;
  control.cmd = {"printf", "a\tb\x01"};
  EXPECT_EQ(control.ExecForm(), R"(["printf","a\u0009b\u0001"])");
}

TEST(ReadHealth, TheDefaultWaitCoversTheStartPeriodAndEveryRetry) {
  HealthCheck check;
  check.cmd = {"true"};
  // With nothing set: no start period, 3 retries of 30 seconds and 30 more, 120 in all.
  EXPECT_EQ(check.DefaultWaitSeconds(), 3u * 30 + 30);  // podman's interval and retries
  check.startPeriod = "1m";
  check.interval = "2s";
  check.retries = "5";
  // 60 for the start period, 5 times 2 for the retries and the same 30 on top: 100.
  EXPECT_EQ(check.DefaultWaitSeconds(), 60u + 5 * 2 + 30);
}

}  // namespace
}  // namespace marvik::config
