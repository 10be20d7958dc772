#!/bin/bash
# Runs the system tier: the built marvik as a black box, run as an
# unprivileged account (marviksys, or MARVIK_SYSTEM_ACCOUNT) inside a private
# mount namespace (private /etc/containers, fresh /run/user/<uid>) with fake
# podman, systemctl and lsof.
#
# Usage, as root from anywhere:  tests/system/run.sh [--prepare | [bats options] [FILE.bats...]]
# Environment: MARVIK_BIN (default build/release/marvik, relative to the repo root);
# MARVIK_SYSTEM_ACCOUNT (default marviksys): runs under different accounts share
# nothing, so they may run at the same time.
set -euo pipefail

die() {
    echo "system tests: $*" >&2
    exit 1
}

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SELF="$REPO_ROOT/tests/system/run.sh"
ACCOUNT=${MARVIK_SYSTEM_ACCOUNT:-marviksys}

# Second stage, inside the new mount namespace: nothing mounted here is seen outside.
in_sandbox() {
    local uid gid
    uid=$(id -u "$ACCOUNT")
    gid=$(id -g "$ACCOUNT")
    mount -t tmpfs -o mode=0755 marvik-sys "$MARVIK_SYSTEM_ROOT"
    mkdir -p /etc/containers
    mount -t tmpfs -o mode=0755 marvik-sys /etc/containers
    mkdir -p /run/user
    mount -t tmpfs -o mode=0755 marvik-sys /run/user
    mkdir "/run/user/$uid"
    mount -t tmpfs -o "mode=0700,uid=$uid,gid=$gid" marvik-sys "/run/user/$uid"

    # A Quadlet generator that accepts every unit, where Podman installs its
    # user generator link: the runs ask it first, as on a host with Podman.
    [[ -d /usr/lib/systemd/user-generators ]] || die "no /usr/lib/systemd/user-generators to stand a generator in"
    install -d -m 0755 "$MARVIK_SYSTEM_ROOT/generators"
    printf '#!/bin/sh\nexit 0\n' >"$MARVIK_SYSTEM_ROOT/generators/podman-user-generator"
    chmod 0755 "$MARVIK_SYSTEM_ROOT/generators/podman-user-generator"
    mount --bind "$MARVIK_SYSTEM_ROOT/generators" /usr/lib/systemd/user-generators

    # The fakes are copied so that the account reads them from a folder it can
    # reach, whatever the permissions of the checkout.
    install -d -m 0755 "$MARVIK_SYSTEM_ROOT/fakes" "$MARVIK_SYSTEM_ROOT/sysbin"
    cp "$REPO_ROOT"/tests/system/fakes/* "$MARVIK_SYSTEM_ROOT/fakes/"
    cp "$REPO_ROOT/tests/lib/pty_run.py" "$MARVIK_SYSTEM_ROOT/"
    # The same for the binary: a checkout in root's 0700 home is out of its reach.
    install -D -m 0755 "$MARVIK_BIN" "$MARVIK_SYSTEM_ROOT/bin/marvik"
    export MARVIK_BIN="$MARVIK_SYSTEM_ROOT/bin/marvik"
    chmod -R a+rX "$MARVIK_SYSTEM_ROOT"
    setpriv --reuid="$uid" --regid="$gid" --init-groups test -x "$MARVIK_BIN" ||
        die "$ACCOUNT cannot execute $MARVIK_BIN"
    # The host's programs minus the faked ones: a fake that a test removes is
    # then really missing instead of falling through to the real program.
    local dir f name targets=()
    local -A seen=([podman]=1 [systemctl]=1 [lsof]=1)
    for dir in /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
        [[ -d $dir ]] || continue
        for f in "$dir"/*; do
            name=${f##*/}
            [[ -z ${seen[$name]:-} && -x $f && ! -d $f ]] || continue
            seen[$name]=1
            targets+=("$f")
        done
    done
    ln -s -t "$MARVIK_SYSTEM_ROOT/sysbin" -- "${targets[@]}"

    cd "$REPO_ROOT"
    if [[ $# -eq 0 ]]; then
        set -- tests/system
    fi
    bats "$@"
}

if [[ ${1:-} == --in-sandbox ]]; then
    shift
    in_sandbox "$@"
    exit
fi

[[ $EUID -eq 0 ]] || die "must run as root: it creates the test account and a private mount namespace"

cd "$REPO_ROOT"
MARVIK_BIN=${MARVIK_BIN:-build/release/marvik}
[[ -f $MARVIK_BIN && -x $MARVIK_BIN ]] ||
    die "no executable marvik at '$MARVIK_BIN' (build it first: cmake --preset release && cmake --build --preset release; or set MARVIK_BIN)"
MARVIK_BIN="$(realpath -- "$MARVIK_BIN")"

# shellcheck source=tests/lib/apt.sh
source "$REPO_ROOT/tests/lib/apt.sh"
apt_ensure bats bats-support bats-assert bats-file util-linux mount python3 python3-jsonschema findutils coreutils passwd strace procps ||
    die "cannot install the packages this tier needs"
require_programs bats:bats unshare:util-linux setpriv:util-linux findmnt:util-linux mount:mount \
    python3:python3 useradd:passwd strace:strace pgrep:procps || die "programs are missing after installation"
require_bats_libraries die

if ! id "$ACCOUNT" >/dev/null 2>&1; then
    useradd -m -s /bin/bash "$ACCOUNT" || die "cannot create the test account $ACCOUNT"
fi
uid=$(id -u "$ACCOUNT")
gid=$(id -g "$ACCOUNT")
[[ $uid -ne 0 ]] || die "the test account $ACCOUNT has user id 0"

# Unit files are checked with the real Quadlet generator; fetch it now so that
# a missing generator stops the run here with its reason.
bash "$REPO_ROOT/tests/lib/quadlet.sh" path >/dev/null ||
    die "the Quadlet generator is not available (tests/lib/quadlet.sh path failed)"

# --prepare: only the packages, the account and the generator (for runs that
# then go side by side and must not install at the same time).
[[ ${1:-} != --prepare ]] || exit 0

MARVIK_SYSTEM_ROOT="$(mktemp -d /tmp/marvik-system.XXXXXX)"
trap 'rmdir "$MARVIK_SYSTEM_ROOT" 2>/dev/null || true' EXIT
export MARVIK_BIN MARVIK_SYSTEM_ROOT MARVIK_SYSTEM_ACCOUNT="$ACCOUNT"
unshare --mount --propagation private -- "$SELF" --in-sandbox "$@"
