#!/bin/bash
# Runs tools/bench-health.bats in the end-to-end sandbox (real user manager,
# Quadlet generator, rootless Podman 5 with its health checks). As root, from
# anywhere; MARVIK_BIN as for tests/e2e/run.sh (default build/e2e/marvik).
# Hold the tier's lock around it, as around tests/e2e/run.sh.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec bash "$repo/tests/e2e/run.sh" "$repo/tools/bench-health.bats"
