// Podman secrets, asked for at the terminal when missing.
#pragma once

#include <string>

namespace utils {

bool CheckIfSecretExists(const std::string& name, const std::string& currentLevel,
                         const std::string& logFile);
void PromptAndCreateSecret(const std::string& name, const std::string& currentLevel,
                           const std::string& logFile);
std::string PromptForPassword(const std::string& prompt, const std::string& logFile);
void CreateSecret(const std::string& name, const std::string& value,
                  const std::string& currentLevel, const std::string& logFile);

// The check-and-create step that unit writing and direct runs share.
void EnsureSecret(const std::string& name, const std::string& currentLevel,
                  const std::string& logFile);

}  // namespace utils
