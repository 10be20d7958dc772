#!/bin/bash
#
# Script tier: shellcheck on the embedded scripts and the sandbox harness, then
# the bats tests that run the scripts in an overlay copy of this host.
# Run as root from anywhere; exits non-zero on any failure.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

if [[ $EUID -ne 0 ]]; then
    echo "tests/scripts/run.sh: must run as root (the sandbox needs mounts and chroot)" >&2
    exit 1
fi

# shellcheck source=tests/lib/apt.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/apt.sh"
apt_ensure shellcheck bats bats-support bats-assert bats-file gnupg gpgv util-linux mount coreutils passwd jq || exit 1
require_programs shellcheck:shellcheck bats:bats gpg:gnupg gpgv:gpgv jq:jq unshare:util-linux \
    nsenter:util-linux mount:mount chroot:coreutils sha256sum:coreutils useradd:passwd || exit 1

shopt -s nullglob
scripts=("$repo"/src/install/scripts/*.sh)
if ((${#scripts[@]} == 0)); then
    echo "tests/scripts/run.sh: no scripts in src/install/scripts" >&2
    exit 1
fi

echo "shellcheck: ${scripts[*]##*/} sandbox.bash run.sh"
shellcheck "${scripts[@]}"
shellcheck -x -P "$here" "$here/lib/sandbox.bash" "$here/run.sh"

bats "$here"
