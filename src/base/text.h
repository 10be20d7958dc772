// Small text helpers shared by several operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace marvik::base {

using StringList = std::vector<std::string>;
// Ordered as the document writes it.
using StringMap = std::vector<std::pair<std::string, std::string>>;

// White space removed at both ends (ASCII white space).
std::string TrimSpace(const std::string& text);

// Upper case of every letter: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic; other characters and invalid UTF-8 stay as they are.
std::string ToUpper(const std::string& text);

// The code point cp (at most U+10FFFF) in UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

bool Contains(const std::string& text, const std::string& part);

// text fit for one line of output: control characters (below 0x20, and
// 0x7f) written as \n, \t, \r or \xNN; every other byte, UTF-8 too, as it is.
std::string EscapeControls(std::string_view text);

// The lines of text, without their line feeds; no empty last line.
StringList SplitLines(const std::string& text);

// "[a b]" and "map[k:v]" (keys in ascending byte order), as debug lines print them.
std::string RenderList(const StringList& list);
std::string RenderMap(const StringMap& map);

// Distinct items in the order they first come, each with how often: one
// finding per repeated cause. A run of the same item is counted without a
// lookup.
template <typename Key>
class FirstSeenCounts {
 public:
  // Anything that compares with a Key and makes one; it is made only when
  // it differs from the key added last.
  template <typename Like>
  void Add(const Like& key) {
    if (items_.empty() || items_[last_].first != key) {
      auto [it, added] = at_.emplace(Key(key), items_.size());
      if (added) items_.emplace_back(it->first, 0);
      last_ = it->second;
    }
    ++items_[last_].second;
  }
  const std::vector<std::pair<Key, size_t>>& Items() const { return items_; }

 private:
  std::vector<std::pair<Key, size_t>> items_;
  std::unordered_map<Key, size_t> at_;
  size_t last_ = 0;
};

}  // namespace marvik::base
