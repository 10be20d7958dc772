// Replacing /usr/bin/marvik with the newest verified build.
#pragma once

#include <string>

namespace utils {

void UpdateMarvik(const std::string& currentLevel, const std::string& logFile);

// The sh -c line; pure, for tests. signingKey empty: checksum only.
std::string UpdateCommandLine(const std::string& url, const std::string& target,
                              const std::string& signingKey);

// Single-quoted for sh, so that the text stays one word whatever it holds.
std::string ShellQuote(const std::string& text);

}  // namespace utils
