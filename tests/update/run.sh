#!/bin/bash
# Runs the self-update tests: two builds of marvik whose download address
# points at a web server on 127.0.0.1 (one verifying by checksum only, one
# also requiring a signature by a test key) replace /usr/bin/marvik inside a
# disposable overlay copy of this host.
#
# Usage, as root from anywhere:  tests/update/run.sh [bats options] [FILE.bats...]
set -euo pipefail

die() {
    echo "update tests: $*" >&2
    exit 1
}

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
PLAIN_BUILD=build/update-test
SIGNED_BUILD=build/update-test-signed
# The signing key is baked into the signed build: it is kept beside the builds
# so that a second run does not have to rebuild.
KEY_DIR=build/update-test-keys

[[ $EUID -eq 0 ]] || die "must run as root: the tests replace /usr/bin/marvik inside an overlay copy of the host"
cd "$REPO_ROOT"

# shellcheck source=tests/lib/apt.sh
source "$REPO_ROOT/tests/lib/apt.sh"
apt_ensure bats bats-support bats-assert bats-file python3 gnupg gpgv curl wget util-linux coreutils \
    cmake ninja-build g++ libcli11-dev libyaml-dev || die "cannot install the packages this tier needs"
require_bats_libraries die
require_programs bats:bats cmake:cmake ninja:ninja-build g++:g++ python3:python3 gpg:gnupg gpgv:gpgv \
    curl:curl wget:wget unshare:util-linux nsenter:util-linux setpriv:util-linux chroot:coreutils \
    sha256sum:coreutils || die "programs are missing after installation"

# Test keys: the signer whose public key the signed build trusts, and another
# key whose signatures it must reject.
new_key() {
    local home=$1 name=$2
    [[ -s $home/public.gpg ]] && return 0
    rm -rf "$home"
    install -d -m 0700 "$home"
    GNUPGHOME=$home gpg --batch --quiet --passphrase '' \
        --quick-gen-key "$name <update-test@marvik.invalid>" ed25519 sign never 2>/dev/null ||
        die "cannot generate the test key $name"
    GNUPGHOME=$home gpg --batch --export >"$home/public.gpg.tmp"
    GNUPGHOME=$home gpgconf --kill gpg-agent
    [[ -s $home/public.gpg.tmp ]] || die "exporting the test key $name gave nothing"
    mv "$home/public.gpg.tmp" "$home/public.gpg"
}
mkdir -p "$KEY_DIR"
new_key "$REPO_ROOT/$KEY_DIR/signer" "marvik update signer"
new_key "$REPO_ROOT/$KEY_DIR/other" "marvik update stranger"

port_free() {
    /usr/bin/python3 - "$1" <<'EOF'
import socket, sys
s = socket.socket()
# As the server binds: connections of the last run may linger in TIME_WAIT.
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
EOF
}

# The port is part of the built download address: keep the one of the last
# build while it is free, so that the builds stay up to date.
port=
cached=$(sed -n 's|^updateDownloadURL:STRING=http://127\.0\.0\.1:\([0-9]*\)/latest/marvik$|\1|p' \
    "$PLAIN_BUILD/CMakeCache.txt" 2>/dev/null || true)
if [[ -n $cached ]] && port_free "$cached"; then
    port=$cached
else
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi
url="http://127.0.0.1:$port/latest/marvik"

configure_and_build() {
    local dir=$1
    shift
    # -O2 as in the release preset: GCC 12 at -O3 warns falsely (-Wrestrict)
    # inside libstdc++ and -Werror turns that into a failed build.
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
        -DMARVIK_STATIC=ON -DMARVIK_TESTS=OFF -DupdateDownloadURL="$url" "$@" >/dev/null ||
        die "configuring $dir failed"
    cmake --build "$dir" --target marvik >/dev/null || die "building $dir failed (run: cmake --build $dir --target marvik)"
    [[ -x $dir/marvik ]] || die "no executable $dir/marvik after the build"
}
echo "update tests: building $PLAIN_BUILD and $SIGNED_BUILD (download address $url)" >&2
configure_and_build "$PLAIN_BUILD" -DupdateSigningKey=
configure_and_build "$SIGNED_BUILD" -DupdateSigningKey="$REPO_ROOT/$KEY_DIR/signer/public.gpg"

export MARVIK_UPDATE_PORT=$port
export MARVIK_UPDATE_BIN=$REPO_ROOT/$PLAIN_BUILD/marvik
export MARVIK_UPDATE_SIGNED_BIN=$REPO_ROOT/$SIGNED_BUILD/marvik
export MARVIK_UPDATE_SIGNER_HOME=$REPO_ROOT/$KEY_DIR/signer
export MARVIK_UPDATE_OTHER_HOME=$REPO_ROOT/$KEY_DIR/other

if [[ $# -eq 0 ]]; then
    set -- tests/update
fi
bats "$@"
