// Podman secrets, asked for at the terminal when missing.
#pragma once

#include <string>

#include "log/logger.h"

namespace marvik::podman {

struct Secret {
  std::string name;
  std::string value;
};

bool CheckIfSecretExists(const std::string& name, const log::Logger& logger);
void PromptAndCreateSecret(const std::string& name, const log::Logger& logger);
// Reads one line with echo off; fails on end of input or an empty line.
std::string PromptForPassword(const std::string& prompt, const log::Logger& logger);
void CreateSecret(const Secret& secret, const log::Logger& logger);

// The check-and-create step that unit writing and direct runs share.
void EnsureSecret(const std::string& name, const log::Logger& logger);

}  // namespace marvik::podman
