// Unit folders, existing units and the user manager's reload.
#pragma once

#include <string>

namespace utils {

void EnsureUserSystemdFolderExists(const std::string& currentLevel, const std::string& logFile);

// Only logs whether the part of path before its first ":" exists.
void checkIfFolderExists(const std::string& path, const std::string& currentLevel,
                         const std::string& logFile);

bool CheckIfFileExists(const std::string& path, const std::string& currentLevel,
                       const std::string& logFile);

// Stops and disables <name>.service, deletes its unit file and reloads.
void DeleteSystemdService(const std::string& name, const std::string& unitPath,
                          const std::string& currentLevel, const std::string& logFile);

// A failure is only logged.
void ReloadSystemdDaemon(const std::string& currentLevel, const std::string& logFile);

}  // namespace utils
