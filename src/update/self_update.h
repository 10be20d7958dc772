// Replacing /usr/bin/marvik with the newest verified build.
#pragma once

#include <string>

#include "base/errors.h"
#include "log/logger.h"

namespace marvik::update {

// The success line is logged here; the error is the line the command ends with.
[[nodiscard]] base::Status UpdateMarvik(const log::Logger& logger);

struct UpdateSource {
  std::string url;         // of the new build; url.sha256 (and .asc) lie beside it
  std::string target;      // the file replaced
  std::string signingKey;  // OpenPGP key bytes; empty: checksum only
};

// The sh -c line; pure, for tests.
std::string UpdateCommandLine(const UpdateSource& source);

// Single-quoted for sh, so that the text stays one word whatever it holds.
std::string ShellQuote(const std::string& text);

}  // namespace marvik::update
