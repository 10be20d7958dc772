#include "install/os_release.h"

#include <gtest/gtest.h>

#include <sstream>

namespace marvik::install {
namespace {

OsRelease Parse(const std::string& text) {
  std::istringstream in(text);
  return ParseOsRelease(in);
}

TEST(ParseOsRelease, NameAndVersionLines) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    const char* version;
  };
  const Case cases[] = {
      // Quotes removed, CR before LF dropped, keys that only begin alike ignored.
      {"PRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\r\n"
       "VERSION=\"24.04.1 LTS (Noble Numbat)\"\r\nNAMEX=Other\n",
       {"Ubuntu"},
       "24.04.1 LTS (Noble Numbat)"},
      // Every name counts; the later version wins; a last line without a newline counts.
      {"VERSION=\"20.04\"\nNAME=Debian\nNAME=Ubuntu\nVERSION=\"\"22.04\"\"",
       {"Debian", "Ubuntu"},
       "22.04"},
      // Missing lines give empty texts.
      {"ID=ubuntu\n", {}, ""},
  };
  for (const auto& c : cases) {
    const OsRelease release = Parse(c.text);
    EXPECT_EQ(release.error, "") << c.text;
    EXPECT_EQ(release.names, c.names) << c.text;
    EXPECT_EQ(release.version, c.version) << c.text;
  }
}

TEST(ParseOsRelease, LineLimitIs65535BytesAndKeepsWhatCameBefore) {
  EXPECT_EQ(Parse("X=" + std::string(65533, 'a') + "\nVERSION=22\n").error, "");
  const OsRelease release = Parse("NAME=Debian\nX=" + std::string(65534, 'a') + "\nVERSION=22\n");
  EXPECT_EQ(release.error, "line longer than 65535 bytes");
  EXPECT_EQ(release.names, std::vector<std::string>{"Debian"});
  EXPECT_EQ(release.version, "");
}

}  // namespace
}  // namespace marvik::install
