// Small text helpers shared by several operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

}  // namespace marvik::base
