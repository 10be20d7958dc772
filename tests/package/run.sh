#!/bin/bash
#
# Package tier: builds the Debian package with the documented command
# (cmake --build --preset release --target package), checks it with lintian
# and man, and installs, uses and removes it in a disposable overlay copy of
# this host (tests/scripts/lib/sandbox.bash).
#
# Usage, as root from anywhere:  tests/package/run.sh [bats options] [FILE.bats...]
set -euo pipefail

die() {
    echo "package tests: $*" >&2
    exit 1
}

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
[[ $EUID -eq 0 ]] || die "must run as root: the package is installed with dpkg inside an overlay copy of the host"
cd "$REPO_ROOT"

# shellcheck source=tests/lib/apt.sh
source "$REPO_ROOT/tests/lib/apt.sh"
apt_ensure bats bats-support bats-assert bats-file shellcheck scdoc lintian man-db groff-base \
    bash-completion util-linux || die "cannot install the packages this tier needs"
require_bats_libraries die
require_programs cmake:cmake ninja:ninja-build scdoc:scdoc lintian:lintian man:man-db groff:groff-base \
    dpkg-deb:dpkg shellcheck:shellcheck ldd:libc-bin readelf:binutils unshare:util-linux \
    nsenter:util-linux chroot:coreutils || exit 1
[[ -f /usr/share/bash-completion/bash_completion ]] || die "bash-completion is missing after installation"

shellcheck -s bash contrib/bash-completion/marvik
shellcheck -x -P tests/package tests/package/run.sh tests/package/package.bats

cmake --preset release >/dev/null || die "configuring the release preset failed"
cmake --build --preset release --target package >/dev/null ||
    die "building the package failed (run: cmake --build --preset release --target package)"
version=$(sed -n 's/^Version:STRING=//p' build/release/CMakeCache.txt)
arch=$(dpkg --print-architecture)
deb=$REPO_ROOT/build/release/marvik_${version}_$arch.deb
[[ -f $deb ]] || die "no package $deb after the build"

export MARVIK_DEB=$deb MARVIK_VERSION=$version
if [[ $# -eq 0 ]]; then
    set -- tests/package
fi
bats "$@"
