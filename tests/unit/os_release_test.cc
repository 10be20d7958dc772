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

TEST(ParseOsRelease, NameAndVersionLines) {
  struct Case {
    const char* text;
    const char* name;
    const char* version;
  };
  const Case cases[] = {
      // Quotes removed, CR before LF dropped, keys that only begin alike ignored.
      {"PRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\r\n"
       "VERSION=\"24.04.1 LTS (Noble Numbat)\"\r\nNAMEX=Other\n",
       "Ubuntu", "24.04.1 LTS (Noble Numbat)"},
      // Later lines win; a last line without a newline counts.
      {"VERSION=\"20.04\"\nNAME=Debian\nVERSION=\"\"22.04\"\"", "Debian", "22.04"},
      // Missing lines give empty texts.
      {"ID=ubuntu\n", "", ""},
  };
  for (const auto& c : cases) {
    bool ok = false;
    DistroInfo info = Parse(c.text, ok);
    EXPECT_TRUE(ok) << c.text;
    EXPECT_EQ(info.name, c.name) << c.text;
    EXPECT_EQ(info.version, c.version) << c.text;
  }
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
