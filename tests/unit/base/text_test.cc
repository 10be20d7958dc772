#include "base/text.h"

#include <gtest/gtest.h>

namespace marvik::base {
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

TEST(Renderings, ListsAndSortedMappings) {
  EXPECT_EQ(RenderList({}), "[]");
  EXPECT_EQ(RenderList({"a", "b c"}), "[a b c]");
  EXPECT_EQ(RenderMap({}), "map[]");
  EXPECT_EQ(RenderMap({{"b", "2"}, {"B", "x"}, {"a", "1"}}), "map[B:x a:1 b:2]");
}

TEST(EscapeControls, EveryControlOnTheLineAndUtf8Untouched) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, \"quoted\" and \\ as is", "plain text, \"quoted\" and \\ as is"},
      {"a\nb", "a\\nb"},
      {"tab\tcr\r", "tab\\tcr\\r"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"\x01\x1f\x7f\x20", "\\x01\\x1f\\x7f "},
      {"gr\xC3\xBCn \xE2\x80\xA8 \xC2\x85 \xFF", "gr\xC3\xBCn \xE2\x80\xA8 \xC2\x85 \xFF"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(EscapeControls(in), want) << in;
}

}  // namespace
}  // namespace marvik::base
