// Deleting containers and pods by name.
#pragma once

#include <string>

namespace utils {

// Returns the error text, empty on success; the caller decides what to log.
std::string DeleteContainer(const std::string& name, const std::string& currentLevel,
                            const std::string& logFile);

void DeletePod(const std::string& pod, const std::string& currentLevel, const std::string& logFile);

}  // namespace utils
