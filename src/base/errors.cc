/*
 * Turns errno values into the lower-cased reasons that messages print, alone or behind the failed
 * operation and its path.
 */
#include "base/errors.h"

#include <cctype>
#include <cstring>

namespace marvik::base {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string PathErrorText(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + ErrnoText(err);
}

}  // namespace marvik::base
