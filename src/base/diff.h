// Line differences between two texts, in the unified format of diff -u; pure.
#pragma once

#include <string>

namespace marvik::base {

// The unified diff that turns before into after, with three lines of context,
// under the headers "--- <beforeLabel>" and "+++ <afterLabel>"; "" when the
// texts are equal. A last line without a line break is marked the way diff
// marks it.
std::string UnifiedDiff(const std::string& before, const std::string& after,
                        const std::string& beforeLabel, const std::string& afterLabel);

}  // namespace marvik::base
