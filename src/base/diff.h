// Line differences between two texts, in the unified format of diff -u; pure.
#pragma once

#include <string>

namespace marvik::base {

// A text and the name its header gives it.
struct LabeledText {
  std::string label;
  std::string text;
};

// The unified diff that turns before into after, with three lines of context,
// under the headers "--- <before label>" and "+++ <after label>"; "" when the
// texts are equal. A last line without a line break is marked the way diff
// marks it.
std::string UnifiedDiff(const LabeledText& before, const LabeledText& after);

}  // namespace marvik::base
