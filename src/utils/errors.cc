#include "utils/errors.h"

namespace utils {

void Exit(int status) { throw ExitRequest{status}; }

std::string PathErrorText(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + ErrnoText(err);
}

}  // namespace utils
