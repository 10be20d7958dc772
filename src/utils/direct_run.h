// Running a container directly with podman run, without units.
#pragma once

#include <string>
#include <vector>

#include "utils/config.h"

namespace utils {

void CheckAndDeleteExistingContainer(const std::string& name, const std::string& currentLevel,
                                     const std::string& logFile);
void CreateContainerWithoutSystemd(const ContainerDefinition& container, const std::string& pod,
                                   const std::string& currentLevel, const std::string& logFile);

// The arguments after "podman"; pure.
std::vector<std::string> RunArguments(const ContainerDefinition& container, const std::string& pod);

}  // namespace utils
