#include "base/diff.h"

#include <algorithm>
#include <vector>

namespace marvik::base {
namespace {

constexpr size_t kContext = 3;

struct Line {
  std::string text;
  bool endsWithBreak = true;
};

std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back({text.substr(start), false});
      break;
    }
    lines.push_back({text.substr(start, end - start), true});
    start = end + 1;
  }
  return lines;
}

bool operator==(const Line& a, const Line& b) {
  return a.text == b.text && a.endsWithBreak == b.endsWithBreak;
}

// One line of the edit script: ' ' kept, '-' removed, '+' added.
struct Edit {
  char op;
  const Line* line;
  size_t beforeIndex;  // index in before of this line, or of the next kept one
  size_t afterIndex;
};

// Longest common subsequence by dynamic programming: units are small.
std::vector<Edit> EditScript(const std::vector<Line>& a, const std::vector<Line>& b) {
  std::vector<std::vector<size_t>> lcs(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;) {
    for (size_t j = b.size(); j-- > 0;) {
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  std::vector<Edit> edits;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      edits.push_back({' ', &a[i], i, j});
      ++i, ++j;
    } else if (i < a.size() && (j == b.size() || lcs[i + 1][j] >= lcs[i][j + 1])) {
      // Removals before additions, as diff prints a changed line.
      edits.push_back({'-', &a[i], i, j});
      ++i;
    } else {
      edits.push_back({'+', &b[j], i, j});
      ++j;
    }
  }
  return edits;
}

// "start,count" of a hunk's range, as diff -u writes it.
std::string Range(size_t start, size_t count) {
  if (count == 0) return std::to_string(start) + ",0";
  if (count == 1) return std::to_string(start + 1);
  return std::to_string(start + 1) + "," + std::to_string(count);
}

}  // namespace

std::string UnifiedDiff(const LabeledText& before, const LabeledText& after) {
  if (before.text == after.text) return "";
  const std::vector<Line> a = SplitLines(before.text);
  const std::vector<Line> b = SplitLines(after.text);
  const std::vector<Edit> edits = EditScript(a, b);

  std::string out = "--- " + before.label + "\n+++ " + after.label + "\n";
  size_t k = 0;
  while (k < edits.size()) {
    if (edits[k].op == ' ') {
      ++k;
      continue;
    }
    // A hunk: the changes from k on, joined while the kept lines between two
    // changes are at most twice the context.
    const size_t first = k >= kContext ? k - kContext : 0;
    size_t last = k;
    for (size_t m = k; m < edits.size(); ++m) {
      if (edits[m].op != ' ') {
        last = m;
      } else if (m - last > 2 * kContext) {
        break;
      }
    }
    const size_t end = std::min(edits.size(), last + kContext + 1);
    size_t beforeCount = 0, afterCount = 0;
    for (size_t m = first; m < end; ++m) {
      if (edits[m].op != '+') ++beforeCount;
      if (edits[m].op != '-') ++afterCount;
    }
    out += "@@ -" + Range(edits[first].beforeIndex, beforeCount) + " +" +
           Range(edits[first].afterIndex, afterCount) + " @@\n";
    for (size_t m = first; m < end; ++m) {
      out += edits[m].op + edits[m].line->text + "\n";
      if (!edits[m].line->endsWithBreak) out += "\\ No newline at end of file\n";
    }
    k = end;
  }
  return out;
}

}  // namespace marvik::base
