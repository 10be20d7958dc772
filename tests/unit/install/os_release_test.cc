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

TEST(UnsupportedVersionText, NamesTheVersionOrWhatTheFileLacks) {
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      // A version text is shown whole, as before.
      {"NAME=\"Ubuntu\"\nVERSION=\"23.10 (Mantic Minotaur)\"\n",
       "Unsupported version: 23.10 (Mantic Minotaur)"},
      {"VERSION=\"12 (bookworm)\"\n", "Unsupported version: 12 (bookworm)"},
      {"NAME=Ubuntu\nVERSION=2\n", "Unsupported version: 2"},
      // Only ID= and VERSION_ID=, as minimal images ship it.
      {"ID=ubuntu\nVERSION_ID=\"24.04\"\n",
       "Unsupported version: /etc/os-release has no NAME= and no VERSION= line"},
      {"", "Unsupported version: /etc/os-release has no NAME= and no VERSION= line"},
      {"NAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\nVERSIONS=\"24.04\"\n VERSION=\"24.04\"\n",
       "Unsupported version: /etc/os-release has no VERSION= line"},
      // A NAME line counts even when its value is empty.
      {"NAME=\nID=ubuntu\n", "Unsupported version: /etc/os-release has no VERSION= line"},
      {"NAME=\"Ubuntu\"\nVERSION=\"\"\n",
       "Unsupported version: the VERSION= line of /etc/os-release is empty"},
      // The last VERSION line wins, also when it is the empty one.
      {"VERSION=\"24.04\"\nVERSION=\n",
       "Unsupported version: the VERSION= line of /etc/os-release is empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnsupportedVersionText(Parse(c.text)), c.line) << c.text;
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
