#!/bin/bash
# Runs tools/bench-rollout.bats in the end-to-end sandbox with eight more
# accounts, each with its own user manager, as eight hosts. As root, from
# anywhere; MARVIK_BIN as for tests/e2e/run.sh (default build/e2e/marvik).
# Hold the tier's lock around it, as around tests/e2e/run.sh. Needs the
# packages of tests/ansible/run.sh (ansible-core).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export E2E_ACCOUNTS="${E2E_ACCOUNTS:-fleet1 fleet2 fleet3 fleet4 fleet5 fleet6 fleet7 fleet8}"
exec bash "$repo/tests/e2e/run.sh" "$repo/tools/bench-rollout.bats"
