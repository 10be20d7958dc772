// install: Podman for the host's Ubuntu release, or its verification.
#include <iostream>

#include "cli/commands.h"
#include "install/os_release.h"
#include "install/runner.h"
#include "install/scripts.h"

namespace marvik::cli {

void RunInstall(const log::Logger& logger, bool verify) {
  const std::string version = install::GetLinuxDistroVersion(logger);
  // Only the first two characters decide: "22.04" gives "22". An empty version gives an empty
  // release without throwing, and so ends as unsupported.
  const std::string release = version.substr(0, 2);
  const bool supported = version.size() >= 2 && (release == "22" || release == "24");
  if (!supported) logger.Fail("Unsupported version: " + version);
  namespace scripts = install::scripts;
  // From here on a release that is not "22" must be "24", so each choice of script tests for "22"
  // alone. Supporting a third release means changing both choices as well as the check above.
  if (verify) {
    logger.Info("Verifying Podman Installation on Ubuntu Version " + version);
    install::TestPodman(
        release == "22" ? scripts::test_podman_ubuntu20_22_sh : scripts::test_podman_ubuntu24_sh,
        logger);
    return;
  }
  logger.Info("Installing Podman on Ubuntu Version " + version + "\n");
  install::Podman(release == "22" ? scripts::install_podman_ubuntu20_22_sh
                                  : scripts::install_podman_ubuntu24_sh,
                  logger);
  // Sends the user on to the verify branch above, under the containeruser account.
  std::cout << "\n"
            << "Podman installation script executed successfully, Continue with:\n"
            << "su - containeruser\n"
            << "marvik install --verify\n"
            << std::flush;
}

}  // namespace marvik::cli
