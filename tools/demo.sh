#!/bin/bash
# The newcomer's first command: installs what is needed, builds marvik, runs
# it, then shows its main job on a throw-away host: the sandbox of the
# end-to-end tier (tests/lib/sandbox.sh; Podman 5.4 with its Quadlet
# generator and a real per-user systemd manager), which vanishes afterwards.
# Run as root on Debian 12 or Ubuntu.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

tools/bootstrap.sh
echo
echo "\$ build/release/marvik version"
build/release/marvik version
echo
echo "\$ build/release/marvik configs"
build/release/marvik configs
MARVIK_BIN=build/release/marvik bash tests/e2e/run.sh --exec bash "$PWD/tools/demo-inside.sh"
