#include "utils/log.h"

#include <gtest/gtest.h>

#include <regex>

namespace utils {
namespace {

TEST(LevelPasses, FiltersByTheExactCurrentLevel) {
  struct Case {
    const char* level;
    const char* current;
    bool passes;
  };
  const Case cases[] = {
      {"error", "error", true}, {"error", "warn", true},  {"error", "", true},
      {"info", "info", true},   {"info", "debug", true},  {"info", "error", false},
      {"info", "INFO", false},  {"debug", "debug", true}, {"debug", "Debug", false},
      {"debug", "info", false}, {"warn", "debug", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelPasses(c.level, c.current), c.passes) << c.level << " at " << c.current;
  }
}

TEST(LevelTag, OnePerLevel) {
  EXPECT_EQ(LevelTag("error"), "[ERROR]:");
  EXPECT_EQ(LevelTag("info"), "[INFO]:");
  EXPECT_EQ(LevelTag("debug"), "[DEBUG]:");
}

TEST(ConsoleTimestamp, DateThenTime) {
  EXPECT_TRUE(std::regex_match(
      ConsoleTimestamp(), std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
}

}  // namespace
}  // namespace utils
