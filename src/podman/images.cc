/*
 * Checks the login to the private registry and pulls images that are missing locally. The login
 * check and the pull are separate calls: CheckAndPullImage does not look at the login itself, so a
 * caller that wants the clearer login error has to check first.
 */
#include "podman/images.h"

#include "base/settings.h"
#include "base/text.h"

namespace marvik::podman {

base::Status CheckImageAndLoginStatus(host::Host& host, const std::string& image,
                                      const log::Logger& logger) {
  // The registry host may stand anywhere in the image text; an image without it passes with no
  // login query.
  if (base::Contains(image, std::string(base::settings::privateRegistryHost))) {
    return checkIfLoggedIntoRegistry(host, logger);
  }
  return {};
}

base::Status checkIfLoggedIntoRegistry(host::Host& host, const log::Logger& logger) {
  const std::string registry(base::settings::privateRegistryHost);
  if (host.LoggedIn(registry)) {
    logger.Debug("User is logged in to " + registry);
    return {};
  }
  logger.Error("Not logged in to " + registry);
  logger.Info("See " + std::string(base::settings::registryLoginHelpURL));
  return base::Error{"Not logged in to " + registry, true};
}

void TellImageFound(const std::string& image, const log::Logger& logger) {
  const std::string registry(base::settings::privateRegistryHost);
  // Nothing is queried here, so this line holds only if the login check passed earlier.
  if (base::Contains(image, registry)) logger.Debug("User is logged in to " + registry);
  logger.Debug("Image " + image + " is already present locally.");
}

base::Expected<bool> CheckAndPullImage(host::Host& host, const std::string& image,
                                       const log::Logger& logger) {
  if (host.ImageExists(image)) {
    logger.Debug("Image " + image + " is already present locally.");
    // False is a success too; a failed pull is the error state, to be tested before the bool.
    return false;
  }
  logger.Info("Image " + image +
              " not found locally. Pulling the image... (This can take a few seconds/minutes "
              "depending on the image size)");
  base::RunResult pull = host.Podman({"pull", image});
  if (!pull.ok()) {
    return base::Error{"Failed to pull image " + image + ": " + pull.error + "\nOutput:\n" +
                       pull.output};
  }
  logger.Info("Successfully pulled image " + image);
  return true;
}

}  // namespace marvik::podman
