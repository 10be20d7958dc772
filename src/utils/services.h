// Starting the generated services and confirming that they are active.
#pragma once

#include <string>

#include "utils/yaml_values.h"

namespace utils {

void StartQuadletContainerService(const StringList& units, const std::string& currentLevel,
                                  const std::string& logFile);
void StartQuadletPodService(const std::string& pod, const StringList& units,
                            const std::string& currentLevel, const std::string& logFile);
void CheckIfContainerServiceStarted(const std::string& name, const std::string& currentLevel,
                                    const std::string& logFile);

}  // namespace utils
