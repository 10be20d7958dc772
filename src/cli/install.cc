// install: Podman for the host's Ubuntu release, or its verification.
#include <iostream>

#include "cli/commands.h"
#include "install/os_release.h"
#include "install/runner.h"
#include "install/scripts.h"

namespace marvik::cli {

namespace {

// The install command's failures end it with a bare fatal line.
void EndInstall(const log::Logger& logger, const base::Status& status) {
  // Fatal throws, so whatever follows a call to this runs only after success.
  if (!status) Fatal(logger, status.error());
}

}  // namespace

void RunInstall(const log::Logger& logger, bool verify) {
  const base::Expected<install::OsRelease> read = install::GetLinuxDistro(logger);
  if (!read) Fatal(logger, read.error());
  const std::string& version = read->version;
  // Only the leading two characters decide: "22.04" gives "22" and "24.10" gives "24". A version
  // shorter than that yields a shorter string and is refused below.
  const std::string release = version.substr(0, 2);
  const bool supported = version.size() >= 2 && (release == "22" || release == "24");
  // Both script choices below rely on this check: once it has passed, a release other than "22"
  // can only be "24". Scripts named for 20 and 22 are thus reached by 22 alone.
  if (!supported) Fail(logger, base::Error{install::UnsupportedVersionText(*read)});
  namespace scripts = install::scripts;
  if (verify) {
    logger.Info("Verifying Podman Installation on Ubuntu Version " + version);
    EndInstall(logger, install::TestPodman(release == "22" ? scripts::test_podman_ubuntu20_22_sh
                                                           : scripts::test_podman_ubuntu24_sh,
                                           logger));
    // Verification ends here, so it never goes on to install.
    return;
  }
  logger.Info("Installing Podman on Ubuntu Version " + version + "\n");
  EndInstall(logger, install::Podman(release == "22" ? scripts::install_podman_ubuntu20_22_sh
                                                     : scripts::install_podman_ubuntu24_sh,
                                     logger));
  // Reached only when the installation succeeded. The steps printed switch to containeruser first,
  // so that the verification runs under that account.
  std::cout << "\n"
            << "Podman installation script executed successfully, Continue with:\n"
            << "su - containeruser\n"
            << "marvik install --verify\n"
            << std::flush;
}

}  // namespace marvik::cli
