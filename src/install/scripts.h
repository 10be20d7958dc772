// The four bash scripts, embedded byte for byte at build time.
#pragma once

#include <string_view>

namespace marvik::install::scripts {

extern const std::string_view install_podman_ubuntu20_22_sh;
extern const std::string_view install_podman_ubuntu24_sh;
extern const std::string_view test_podman_ubuntu20_22_sh;
extern const std::string_view test_podman_ubuntu24_sh;

}  // namespace marvik::install::scripts
