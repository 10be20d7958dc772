#include "utils/os_release.h"

#include <gtest/gtest.h>

#include <sstream>

namespace utils {
namespace {

DistroInfo Parse(const std::string& text, bool& ok) {
  std::istringstream in(text);
  DistroInfo info;
  std::string error;
  ok = ParseOsRelease(in, info, error, "error", "");
  return info;
}

TEST(ParseOsRelease, NameAndVersionWithQuotesRemoved) {
  bool ok = false;
  DistroInfo info = Parse(
      "PRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\r\n"
      "VERSION=\"24.04.1 LTS (Noble Numbat)\"\r\nNAMEX=Other\n",
      ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(info.name, "Ubuntu");
  EXPECT_EQ(info.version, "24.04.1 LTS (Noble Numbat)");
}

TEST(ParseOsRelease, LaterLinesWinAndALastLineWithoutNewlineCounts) {
  bool ok = false;
  DistroInfo info = Parse("VERSION=\"20.04\"\nNAME=Debian\nVERSION=\"\"22.04\"\"", ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(info.name, "Debian");
  EXPECT_EQ(info.version, "22.04");
}

TEST(ParseOsRelease, MissingLinesGiveEmptyTexts) {
  bool ok = false;
  DistroInfo info = Parse("ID=ubuntu\n", ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(info.name, "");
  EXPECT_EQ(info.version, "");
}

TEST(ParseOsRelease, LineLimitIs65535Bytes) {
  bool ok = false;
  Parse("X=" + std::string(65533, 'a') + "\nVERSION=22\n", ok);
  EXPECT_TRUE(ok);
  Parse("X=" + std::string(65534, 'a') + "\nVERSION=22\n", ok);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace utils
