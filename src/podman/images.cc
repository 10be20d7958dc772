#include "podman/images.h"

#include "base/errors.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/text.h"

namespace marvik::podman {
namespace {

bool PodmanStatus(const std::vector<std::string>& args) { return base::Run("podman", args).ok(); }

}  // namespace

void CheckImageAndLoginStatus(const std::string& image, const log::Logger& logger) {
  if (base::Contains(image, std::string(base::settings::privateRegistryHost))) {
    checkIfLoggedIntoRegistry(logger);
  }
}

void checkIfLoggedIntoRegistry(const log::Logger& logger) {
  const std::string host(base::settings::privateRegistryHost);
  if (base::RunCaptured("podman", {"login", "--get-login", host}).ok()) {
    logger.Debug("User is logged in to " + host);
    return;
  }
  logger.Error("Not logged in to " + host);
  logger.Info("See " + std::string(base::settings::registryLoginHelpURL));
  throw base::ExitRequest{1};
}

bool ImageExists(const std::string& image) { return PodmanStatus({"image", "exists", image}); }

void CheckAndPullImage(const std::string& image, const log::Logger& logger) {
  if (ImageExists(image)) {
    logger.Debug("Image " + image + " is already present locally.");
    return;
  }
  logger.Info("Image " + image +
              " not found locally. Pulling the image... (This can take a few seconds/minutes "
              "depending on the image size)");
  base::RunResult pull = base::RunCaptured("podman", {"pull", image});
  if (!pull.ok()) {
    logger.Fail("Failed to pull image " + image + ": " + pull.error + "\nOutput:\n" + pull.output);
  }
  logger.Info("Successfully pulled image " + image);
}

}  // namespace marvik::podman
