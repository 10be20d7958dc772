#include "base/diff.h"

#include <gtest/gtest.h>

namespace marvik::base {
namespace {

struct DiffCase {
  const char* name;
  const char* before;
  const char* after;
  const char* diff;  // what diff -u prints, headers included
};

TEST(UnifiedDiff, MatchesDiffU) {
  const DiffCase cases[] = {
      {"equal texts give nothing", "a\nb\n", "a\nb\n", ""},
      {"new file", "", "a\nb\n", "--- old\n+++ new\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"one line changed in the middle", "1\n2\n3\n4\n5\n6\n7\n8\n9\n",
       "1\n2\n3\n4\nX\n6\n7\n8\n9\n",
       "--- old\n+++ new\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+X\n 6\n 7\n 8\n"},
      {"changes far apart make two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n",
       "X\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\nY\n",
       "--- old\n+++ new\n@@ -1,4 +1,4 @@\n-1\n+X\n 2\n 3\n 4\n"
       "@@ -9,4 +9,4 @@\n 9\n 10\n 11\n-12\n+Y\n"},
      {"last line without a line break", "a\nb\n", "a\nb",
       "--- old\n+++ new\n@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnifiedDiff({"old", c.before}, {"new", c.after}), c.diff) << c.name;
  }
}

}  // namespace
}  // namespace marvik::base
