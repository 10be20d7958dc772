#include "podman/secrets.h"

namespace marvik::podman {

bool CheckIfSecretExists(host::Host& host, const std::string& name, const log::Logger& logger) {
  if (!host.SecretExists(name)) return false;
  logger.Debug("Secret " + name + " exists");
  return true;
}

base::Expected<bool> EnsureSecret(host::Host& host, const std::string& name,
                                  const log::Logger& logger) {
  if (CheckIfSecretExists(host, name, logger)) return false;
  logger.Debug("Secret " + name + " does not exist");
  base::Expected<std::string> value =
      host.AskSecret(name, "\xF0\x9F\x94\x92 Enter " + name + " (Input hidden): ");
  if (!value) return base::Error{"Error reading password: " + value.error()};
  if (value->empty()) return base::Error{"No password provided"};
  base::RunResult create = host.CreateSecret(name, *value);
  if (!create.ok()) {
    return base::Error{"Error creating secret: " + create.error + "\nOutput:\n" + create.output};
  }
  logger.Debug("Temporary Secret " + name + " created successfully");
  return true;
}

}  // namespace marvik::podman
