#!/bin/bash
# Ansible tier: the collection of contrib/ansible. First its sanity checks
# (ansible-doc of each module and the role, python3 -m py_compile, every
# argument spec against its documentation, ansible-test sanity and
# ansible-lint, which must find nothing, the helpers' unit tests), then
# playbooks against the real stack in the end-to-end sandbox, among them a
# rollout to four hosts (accounts with their own user managers). Run as root:
#
#   bash tests/ansible/run.sh            both
#   bash tests/ansible/run.sh --sanity   only the checks that need no sandbox
#
# MARVIK_BIN as for tests/e2e/run.sh (default build/e2e/marvik).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

[[ $EUID -eq 0 ]] || { echo "ansible tier: must run as root" >&2; exit 1; }

# shellcheck source=tests/lib/apt.sh
source tests/lib/apt.sh
# python3-apt: the apt module's check mode in the role's test. ansible-test
# sanity runs offline with Debian's linters in its environments: pylint,
# pycodestyle, voluptuous, yamllint; python3-venv makes the environments.
packages=(ansible-core ansible-lint python3-yaml python3-apt python3-venv pylint
    python3-pycodestyle python3-voluptuous yamllint)
apt_ensure "${packages[@]}" ||
    { echo "ansible tier: cannot install ${packages[*]}" >&2; exit 1; }
require_programs ansible-playbook:ansible-core ansible-doc:ansible-core \
    ansible-test:ansible-core ansible-lint:ansible-lint pylint:pylint yamllint:yamllint ||
    exit 1

echo "ansible tier: sanity checks"
/usr/bin/timeout -k 10 600 /usr/bin/python3 tests/ansible/sanity.py contrib/ansible
[[ "${1:-}" == --sanity ]] && exit 0

echo "ansible tier: playbooks in the end-to-end sandbox"
# Absolute: run.sh starts bats in a folder of its own. rollout.bats asks the
# sandbox for the accounts that stand in for its hosts.
exec tests/e2e/run.sh "$PWD/tests/ansible/ansible.bats" "$PWD/tests/ansible/rollout.bats"
