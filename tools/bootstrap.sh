#!/bin/bash
# Installs the build dependencies from Debian's packages and builds the static
# release binary build/release/marvik. Run as root from the repository.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# shellcheck source=tests/lib/apt.sh
source tests/lib/apt.sh
apt_ensure g++ cmake ninja-build git libcli11-dev libyaml-dev libgtest-dev scdoc nlohmann-json3-dev
require_programs g++:g++ cmake:cmake ninja:ninja-build scdoc:scdoc || exit 1

cmake --preset release >/dev/null
cmake --build --preset release
