#include "utils/paths.h"

#include <gtest/gtest.h>

#include "utils/text.h"

namespace utils {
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

TEST(IsPlainPathComponent, RefusesWhatEscapesTheFolder) {
  for (const char* bad : {"", ".", "..", "a/b", "/", "../x"}) {
    EXPECT_FALSE(IsPlainPathComponent(bad)) << bad;
  }
  for (const char* good : {"web", "web.blue", "...", "1000", "a b"}) {
    EXPECT_TRUE(IsPlainPathComponent(good)) << good;
  }
}

TEST(SplitFields, SplitsAtEveryKindOfWhiteSpace) {
  EXPECT_EQ(SplitFields("  --network=host   --userns=keep-id \t"),
            (std::vector<std::string>{"--network=host", "--userns=keep-id"}));
  EXPECT_EQ(SplitFields("a\nb\vc\fd\re"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // NBSP, EM SPACE and IDEOGRAPHIC SPACE separate too; other UTF-8 stays whole.
  EXPECT_EQ(SplitFields("a\xC2\xA0"
                        "b\xE2\x80\x83"
                        "c\xE3\x80\x80"
                        "d \xC3\xA9"),
            (std::vector<std::string>{"a", "b", "c", "d", "\xC3\xA9"}));
  EXPECT_EQ(SplitFields("--label='a b'"), (std::vector<std::string>{"--label='a", "b'"}));
  EXPECT_TRUE(SplitFields(" \t ").empty());
}

}  // namespace
}  // namespace utils

namespace utils {
namespace {

TEST(ToUpper, EveryLetterBeyondAscii) {
  const std::pair<const char*, const char*> cases[] = {
      {"db_host", "DB_HOST"},
      {"gr\xC3\xBCn_wert", "GR\xC3\x9CN_WERT"},  // grün
      {"caf\xC3\xA9", "CAF\xC3\x89"},            // café
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E"},                                              // ß has no single capital
      {"\xC4\x85\xC5\x82\xC4\xB1", "\xC4\x84\xC5\x81I"},  // ą ł ı
      {"\xCE\xB1\xCF\x82", "\xCE\x91\xCE\xA3"},           // α ς
      {"\xD0\xB6\xD1\x91", "\xD0\x96\xD0\x81"},           // ж ё
      {"\xE2\x82\xAC"
       "x",
       "\xE2\x82\xAC"
       "X"},  // € stays
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ToUpper(in), want) << in;
}

}  // namespace
}  // namespace utils
