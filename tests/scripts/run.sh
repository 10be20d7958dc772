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

packages=(shellcheck bats bats-support bats-assert bats-file gnupg util-linux coreutils passwd jq)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
    # Another process may hold the package lock for a while.
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
        if apt-get -qq update && DEBIAN_FRONTEND=noninteractive apt-get -qq install -y --no-install-recommends "${missing[@]}"; then
            break
        fi
        if ((attempt == 10)); then
            echo "tests/scripts/run.sh: could not install ${missing[*]}" >&2
            exit 1
        fi
        sleep 15
    done
fi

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
