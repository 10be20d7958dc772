#!/bin/bash
#
# Tier: `marvik install --verify` for real on Podman 5 (tests/scripts/podman5).
# Builds marvik with a local test image as verifyTestImage, fetches the two
# packages that the installation adds and the sandbox's tree lacks (jq,
# fuse-overlayfs, from the tree's own Debian release) and runs the bats file
# in Podman 5 sandboxes of tests/lib/sandbox.sh. Run as root; setup and test
# times go to the output.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
cache="${MARVIK_VERIFY_CACHE:-/var/cache/marvik-tests/verify-podman5}"
build="$repo/build/verify-podman5"
image=localhost/marvik-verify:latest

die() {
    echo "verify-podman5: $*" >&2
    exit 1
}
[[ $EUID -eq 0 ]] || die "must run as root (the sandbox needs namespaces and mounts)"

# shellcheck source=tests/lib/apt.sh
source "$repo/tests/lib/apt.sh"
apt_ensure bats bats-support bats-assert shellcheck cmake ninja-build || exit 1
require_programs bats:bats shellcheck:shellcheck cmake:cmake ninja:ninja-build || exit 1
require_bats_libraries die

started=$SECONDS
shellcheck -x -P "$here" "$here/verify-podman5.sh" "$here/podman5/layout.sh" "$here/podman5/image.sh"
shellcheck -s bash "$here/podman5/verify.bats"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARVIK_STATIC=ON -DMARVIK_TESTS=OFF \
    -DverifyTestImage="$image" >/dev/null
cmake --build "$build" --target marvik >/dev/null

# Debian 13 packages, through an apt configuration of their own: the host's
# sources never see that release.
fetch_debs() (
    local aptdir="$cache/apt" debs="$cache/debs"
    exec 9>"$cache/.lock"
    flock 9
    [[ -f $debs/.complete ]] && exit 0
    rm -rf "$aptdir" "$debs"
    mkdir -p "$aptdir/sources.list.d" "$aptdir/lists/partial" "$aptdir/cache/archives/partial" "$debs"
    sed -E -e '/^Suites:/{/security/s/^Suites:.*/Suites: trixie-security/;t;s/^Suites:.*/Suites: trixie/}' \
        /etc/apt/sources.list.d/debian.sources >"$aptdir/sources.list.d/debian.sources"
    : >"$aptdir/sources.list"
    cat >"$aptdir/apt.conf" <<EOF
Dir::Etc::sourcelist "$aptdir/sources.list";
Dir::Etc::sourceparts "$aptdir/sources.list.d";
Dir::State::Lists "$aptdir/lists";
Dir::Cache "$aptdir/cache";
EOF
    export APT_CONFIG="$aptdir/apt.conf"
    apt-get -qq update >"$aptdir/update.log" 2>&1 || { cat "$aptdir/update.log" >&2; exit 1; }
    # The _apt sandbox user cannot write into a root-owned folder.
    chown _apt "$debs" 2>/dev/null || true
    (cd "$debs" && apt-get -qq download jq libjq1 libonig5 fuse-overlayfs fuse3 libfuse3-4) >"$aptdir/download.log" 2>&1 ||
        { cat "$aptdir/download.log" >&2; exit 1; }
    touch "$debs/.complete"
)
mkdir -p "$cache"
fetch_debs || die "cannot fetch jq and fuse-overlayfs of Debian 13"

"$repo/tests/lib/sandbox.sh" build
echo "verify-podman5: set up in $((SECONDS - started)) s"

VERIFY_BUILD="$build" VERIFY_DEBS="$cache/debs" VERIFY_IMAGE="$image" \
    bats --timing "$here/podman5/verify.bats"
