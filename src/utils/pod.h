// Pod setup: the .pod unit, or podman pod create in direct mode.
#pragma once

#include <string>
#include <vector>

#include "utils/yaml_values.h"

namespace utils {

void CreatePod(const std::string& pod, const StringList& ports, const std::string& currentLevel,
               const std::string& args, bool withoutSystemd, const std::string& logFile);
void CreatePodQuatlet(const std::string& pod, const StringList& ports, const std::string& args,
                      const std::string& currentLevel, const std::string& logFile);
bool CheckIfQuadletPodFolderExists(const std::string& folder, const std::string& currentLevel,
                                   const std::string& logFile);
void deleteQuadletPodFolder(const std::string& pod, const std::string& folder,
                            const std::string& currentLevel, const std::string& logFile);

// Pure pieces, for tests.
std::string PodUnitText(const std::string& pod, const StringList& ports, const std::string& args);
std::vector<std::string> PodCreateArguments(const std::string& pod, const StringList& ports,
                                            const std::string& args);

}  // namespace utils
