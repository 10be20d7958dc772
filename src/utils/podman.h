// Pod existence, registry login, image presence and free host ports.
#pragma once

#include <string>

namespace utils {

bool CheckIfPodExists(const std::string& pod);
void CheckImageAndLoginStatus(const std::string& image, const std::string& currentLevel,
                              const std::string& logFile);
void checkIfLoggedIntoRegistry(const std::string& currentLevel, const std::string& logFile);
void CheckAndPullImage(const std::string& image, const std::string& currentLevel,
                       const std::string& logFile);
void CheckIfOpenPort(const std::string& portSpec, const std::string& currentLevel,
                     const std::string& logFile);

// Host port of Podman's publish notation [[ip:][hostPort]:]containerPort[/protocol];
// empty when the notation leaves the host port to Podman.
std::string HostPort(const std::string& portSpec);

}  // namespace utils
