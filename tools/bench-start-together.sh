#!/bin/bash
# Runs tools/bench-start-together.bats in the end-to-end sandbox (real user
# manager, Quadlet generator, rootless Podman). As root, from anywhere;
# MARVIK_BIN as for tests/e2e/run.sh (default build/e2e/marvik).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec bash "$repo/tests/e2e/run.sh" "$repo/tools/bench-start-together.bats"
