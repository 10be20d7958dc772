# shellcheck shell=bash
#
# A disposable copy of this host for running the install scripts.
#
# The host's / is the lower layer of an overlay mounted in a private mount
# namespace; everything a script changes (accounts, /etc, /usr, /home, /var)
# lands in the upper layer inside a temporary folder and vanishes with it.
# Commands run with `chroot` into the merged tree; stubs in /usr/local/bin
# (first on PATH) stand in for the network and build tools, log every call
# and answer per scenario. Needs root.
#
# Usage (bats):
#   load lib/sandbox
#   setup()    { sandbox_start 22.04; }
#   teardown() { sandbox_stop; }
#
# Life cycle
#   sandbox_start [22.04|24.04]  New sandbox; writes an Ubuntu /etc/os-release
#                                of that release (default 22.04). Sets
#                                SANDBOX_DIR (temporary folder), SANDBOX_MERGED
#                                (the merged root, only valid inside the
#                                sandbox's mount namespace, see sandbox_host)
#                                and SANDBOX_PID (holder of that namespace).
#                                /root, /home, /tmp, /run and /sys start
#                                empty (the host's accounts may have homes
#                                that an overlay cannot delete, e.g. Podman
#                                storage);
#                                /usr/local/bin holds only the stubs.
#   sandbox_stop                 Ends the namespace and deletes SANDBOX_DIR.
#                                Safe to call twice or without a start.
#
# Running
#   sandbox_run [--user NAME] [--cwd DIR] [--env NAME=VALUE]... [--] CMD...
#                                Runs CMD chrooted into the sandbox with a clean
#                                environment (PATH with /usr/local/bin first,
#                                HOME of the user, LANG=C.UTF-8, plus --env),
#                                as root or as NAME (an account of the
#                                sandbox), in DIR (default /). Standard streams
#                                pass through; returns CMD's status.
#   sandbox_host CMD...          Runs a host command inside the sandbox's mount
#                                namespace, where "$SANDBOX_MERGED/..." is the
#                                sandbox's tree (for fixtures and inspection).
#
# Files
#   sandbox_write PATH [MODE]    Writes standard input to PATH in the sandbox
#                                (parents created; MODE default 0644).
#   sandbox_file PATH            Prints the file PATH of the sandbox; fails
#                                when it is missing.
#   sandbox_hide PATH...         Removes host paths from the sandbox's view
#                                (the host keeps them).
#   sandbox_render SRC DEST      Copies the host script SRC to DEST in the
#                                sandbox (mode 0755) with the build-time
#                                tokens filled in: @privateRegistryHost@,
#                                @installGuideURL@, @verifyTestImage@ become
#                                $SANDBOX_PRIVATE_REGISTRY_HOST,
#                                $SANDBOX_INSTALL_GUIDE_URL,
#                                $SANDBOX_VERIFY_TEST_IMAGE. Fails when an
#                                @NAME@ token is left.
#
# Host features
#   sandbox_cgroup2 on|off       Presence of /sys/fs/cgroup/cgroup.controllers
#                                (off at start).
#   sandbox_userns_clone 0|1|absent
#                                Content of /proc/sys/kernel/unprivileged_userns_clone;
#                                0 or 1 puts a small tmpfs over /proc/sys/kernel
#                                that holds only this file.
#
# Stubs
#   sandbox_stub NAME [BODY]     Writes /usr/local/bin/NAME: it logs its call,
#                                then runs BODY (bash; "$@" are its arguments;
#                                default: nothing, status 0).
#   sandbox_stub_text NAME [BODY]
#                                Prints such a stub's text (for stubs placed
#                                elsewhere, e.g. inside a served archive).
#   sandbox_stub_curl            Installs the curl stub that serves the files
#                                registered with sandbox_web.
#   sandbox_web URL [FILE]       Serves FILE (default: standard input) at URL.
#                                An unregistered URL answers like an HTTP 404
#                                with --fail: message and status 22.
#   sandbox_web_remove URL       Stops serving URL.
#   sandbox_fault NAME [on|off]  Sets (default) or clears the fault flag NAME.
#   sandbox_calls                Prints the calls log: one line per stub call,
#                                "NAME ARG1 ARG2 ..." joined with blanks.
#   sandbox_calls_cwd            Same lines prefixed with the caller's working
#                                folder and a tab.
#
# Inside a stub BODY these helpers are available:
#   stub_fault NAME              true when the fault flag NAME is set
#   stub_curl ARGS...            the curl stub's behaviour
#   stub_state                   the sandbox's state folder (/.sandbox)

SANDBOX_PRIVATE_REGISTRY_HOST=${SANDBOX_PRIVATE_REGISTRY_HOST:-registry.sandbox.test}
SANDBOX_INSTALL_GUIDE_URL=${SANDBOX_INSTALL_GUIDE_URL:-https://docs.sandbox.test/marvik/install}
SANDBOX_VERIFY_TEST_IMAGE=${SANDBOX_VERIFY_TEST_IMAGE:-localhost/sandbox-hello:latest}

# Inside the sandbox: calls log, fault flags, served files, stub library.
readonly _SANDBOX_STATE=/.sandbox
readonly _SANDBOX_PATH=/usr/local/bin:/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin

SANDBOX_DIR=
SANDBOX_MERGED=
SANDBOX_PID=

_sandbox_die() {
    echo "sandbox: $*" >&2
    return 1
}

_sandbox_need() {
    [[ -n $SANDBOX_PID ]] || _sandbox_die "no sandbox started (call sandbox_start first)"
}

sandbox_start() {
    local release=${1:-22.04} tool end
    [[ $EUID -eq 0 ]] || _sandbox_die "must run as root (overlay mounts and chroot need it)" || return 1
    for tool in unshare nsenter chroot mount; do
        command -v "$tool" >/dev/null || _sandbox_die "missing tool: $tool" || return 1
    done
    [[ $release == 22.04 || $release == 24.04 ]] || _sandbox_die "unknown release: $release" || return 1
    [[ -z $SANDBOX_PID ]] || _sandbox_die "a sandbox is already running" || return 1

    SANDBOX_DIR=$(mktemp -d /tmp/marvik-sandbox.XXXXXX) || return 1
    SANDBOX_MERGED=$SANDBOX_DIR/merged
    mkdir "$SANDBOX_DIR/upper" "$SANDBOX_DIR/work" "$SANDBOX_MERGED" "$SANDBOX_DIR/bin" "$SANDBOX_DIR/state"
    chmod 0755 "$SANDBOX_DIR/bin"
    _sandbox_init_state || { sandbox_stop; return 1; }

    # The holder sets up the mounts in its own namespace and then keeps it
    # alive; every later step enters that namespace by the holder's pid. The
    # stubs and the state folder are host folders bound into the tree, so
    # they are written and read without entering it.
    # shellcheck disable=SC2016 # expanded by the inner bash
    unshare --mount --propagation private bash -c '
        set -e
        dir=$1 merged=$1/merged
        mount -t overlay overlay -o "lowerdir=/,upperdir=$dir/upper,workdir=$dir/work" "$merged"
        mount -t proc proc "$merged/proc"
        mount --rbind /dev "$merged/dev"
        for empty in root home tmp run sys; do
            mount -t tmpfs -o mode=0755 tmpfs "$merged/$empty"
        done
        mount --bind "$dir/bin" "$merged/usr/local/bin"
        mkdir -p "$merged/.sandbox"
        mount --bind "$dir/state" "$merged/.sandbox"
        chmod 0700 "$merged/root"
        chmod 1777 "$merged/tmp"
        : >"$dir/ready"
        exec sleep infinity
    ' sandbox "$SANDBOX_DIR" </dev/null >/dev/null 2>"$SANDBOX_DIR/holder.err" 3>&- &
    SANDBOX_PID=$!

    # Bounded generously: the mounts may take long on a loaded machine.
    end=$((SECONDS + 120))
    until [[ -e $SANDBOX_DIR/ready ]]; do
        if ! kill -0 "$SANDBOX_PID" 2>/dev/null || ((SECONDS >= end)); then
            _sandbox_die "could not set up the overlay: $(cat "$SANDBOX_DIR/holder.err")"
            sandbox_stop
            return 1
        fi
        sleep 0.1
    done

    _sandbox_os_release "$release" || { sandbox_stop; return 1; }
}

sandbox_stop() {
    if [[ -n $SANDBOX_PID ]]; then
        kill "$SANDBOX_PID" 2>/dev/null || true
        wait "$SANDBOX_PID" 2>/dev/null || true
    fi
    # The mounts lived only in the holder's namespace: on the host this folder
    # holds plain files and an empty mount point.
    if [[ -n $SANDBOX_DIR && $SANDBOX_DIR == /tmp/marvik-sandbox.* && -d $SANDBOX_DIR ]]; then
        rm -rf --one-file-system "$SANDBOX_DIR"
    fi
    SANDBOX_DIR='' SANDBOX_MERGED='' SANDBOX_PID=''
}

sandbox_host() {
    _sandbox_need || return 1
    SANDBOX_MERGED=$SANDBOX_MERGED nsenter -t "$SANDBOX_PID" -m -- "$@"
}

sandbox_run() {
    local user='' cwd=/ home=/root
    local -a spec=()
    local -a envs=()
    while (($#)); do
        case $1 in
        --user) user=$2; shift 2 ;;
        --cwd) cwd=$2; shift 2 ;;
        --env) envs+=("$2"); shift 2 ;;
        --) shift; break ;;
        *) break ;;
        esac
    done
    (($#)) || _sandbox_die "sandbox_run: no command" || return 1
    _sandbox_need || return 1
    if [[ -n $user ]]; then
        local entry uid gid
        entry=$(sandbox_host chroot "$SANDBOX_MERGED" getent passwd "$user") ||
            _sandbox_die "no account $user in the sandbox" || return 1
        IFS=: read -r _ _ uid gid _ home _ <<<"$entry"
        spec=(--userspec="$uid:$gid" --groups="$gid")
    fi
    # shellcheck disable=SC2016 # expanded by the inner bash
    sandbox_host chroot "${spec[@]}" "$SANDBOX_MERGED" /usr/bin/env -i \
        PATH="$_SANDBOX_PATH" HOME="$home" LANG=C.UTF-8 TERM=dumb "${envs[@]}" \
        /bin/bash -c 'cd "$1" && shift && exec "$@"' sandbox "$cwd" "$@"
}

sandbox_write() {
    local path=$1 mode=${2:-0644}
    _sandbox_need || return 1
    # shellcheck disable=SC2016 # expanded by the inner bash
    sandbox_host bash -c 'mkdir -p "$(dirname "$1")" && rm -f "$1" && cat >"$1" && chmod "$2" "$1"' \
        sandbox "$SANDBOX_MERGED$path" "$mode"
}

sandbox_file() {
    _sandbox_need || return 1
    sandbox_host cat "$SANDBOX_MERGED$1"
}

sandbox_hide() {
    local path
    local -a paths=()
    _sandbox_need || return 1
    for path; do
        paths+=("$SANDBOX_MERGED$path")
    done
    sandbox_host rm -rf --one-file-system "${paths[@]}"
}

sandbox_render() {
    local src=$1 dest=$2 text
    text=$(sed -e "s|@privateRegistryHost@|$SANDBOX_PRIVATE_REGISTRY_HOST|g" \
        -e "s|@installGuideURL@|$SANDBOX_INSTALL_GUIDE_URL|g" \
        -e "s|@verifyTestImage@|$SANDBOX_VERIFY_TEST_IMAGE|g" "$src") || return 1
    if grep -qE '@[A-Za-z]+@' <<<"$text"; then
        _sandbox_die "unfilled token in $src: $(grep -oE '@[A-Za-z]+@' <<<"$text" | head -n1)"
        return 1
    fi
    printf '%s\n' "$text" | sandbox_write "$dest" 0755
}

sandbox_cgroup2() {
    case $1 in
    on) echo "cpuset cpu io memory hugetlb pids rdma misc" | sandbox_write /sys/fs/cgroup/cgroup.controllers ;;
    off) sandbox_host rm -f "$SANDBOX_MERGED/sys/fs/cgroup/cgroup.controllers" ;;
    *) _sandbox_die "sandbox_cgroup2 on|off" ;;
    esac
}

sandbox_userns_clone() {
    local kernel=$SANDBOX_MERGED/proc/sys/kernel
    _sandbox_need || return 1
    case $1 in
    0 | 1)
        # shellcheck disable=SC2016 # expanded by the inner bash
        sandbox_host bash -c '
            findmnt -n -t tmpfs "$1" >/dev/null || mount -t tmpfs -o size=64k,mode=0555 tmpfs "$1"
            echo "$2" >"$1/unprivileged_userns_clone"' sandbox "$kernel" "$1"
        ;;
    absent)
        if sandbox_host findmnt -n -t tmpfs "$kernel" >/dev/null; then
            sandbox_host rm -f "$kernel/unprivileged_userns_clone"
        elif sandbox_host test -e "$kernel/unprivileged_userns_clone"; then
            sandbox_host mount -t tmpfs -o size=64k,mode=0555 tmpfs "$kernel"
        fi
        ;;
    *) _sandbox_die "sandbox_userns_clone 0|1|absent" ;;
    esac
}

sandbox_stub_text() {
    local name=$1 body=${2:-}
    printf '#!/bin/bash\n# sandbox stub: %s\n. %s/stub-lib.bash\nstub_log %q "$@"\n%s\n' \
        "$name" "$_SANDBOX_STATE" "$name" "$body"
}

sandbox_stub() {
    _sandbox_need || return 1
    sandbox_stub_text "$1" "${2:-}" >"$SANDBOX_DIR/bin/$1" && chmod 0755 "$SANDBOX_DIR/bin/$1"
}

sandbox_stub_curl() {
    sandbox_stub curl 'stub_curl "$@"'
}

sandbox_web() {
    local url=$1 file=${2:-/dev/stdin} key
    _sandbox_need || return 1
    key=$SANDBOX_DIR/state/web/$(_sandbox_web_key "$url")
    mkdir -p "$(dirname "$key")" && cat "$file" >"$key" && chmod 0644 "$key"
}

sandbox_web_remove() {
    _sandbox_need || return 1
    rm -f "$SANDBOX_DIR/state/web/$(_sandbox_web_key "$1")"
}

sandbox_fault() {
    local name=$1 state=${2:-on}
    _sandbox_need || return 1
    case $state in
    on) : >"$SANDBOX_DIR/state/faults/$name" ;;
    off) rm -f "$SANDBOX_DIR/state/faults/$name" ;;
    *) _sandbox_die "sandbox_fault NAME [on|off]" ;;
    esac
}

sandbox_calls() {
    _sandbox_need && cat "$SANDBOX_DIR/state/calls.log"
}

sandbox_calls_cwd() {
    _sandbox_need && cat "$SANDBOX_DIR/state/calls-cwd.log"
}

# A URL maps to a file below web/: scheme dropped, the rest kept as a path.
_sandbox_web_key() {
    printf '%s' "${1#*://}"
}

_sandbox_init_state() {
    local state=$SANDBOX_DIR/state
    # Stubs may run as any account: the logs and flags are open to all.
    mkdir -p "$state/web" "$state/faults" && chmod 1777 "$state" &&
        : >"$state/calls.log" && : >"$state/calls-cwd.log" &&
        chmod 0666 "$state/calls.log" "$state/calls-cwd.log" || return 1
    {
        cat <<'EOF'
# Helpers for sandbox stubs (see tests/scripts/lib/sandbox.bash).
stub_state() { echo /.sandbox; }

stub_log() {
    local name=$1 line
    shift
    line="$name${*:+ $*}"
    printf '%s\n' "$line" >>/.sandbox/calls.log
    printf '%s\t%s\n' "$PWD" "$line" >>/.sandbox/calls-cwd.log
}

stub_fault() { [[ -e /.sandbox/faults/$1 ]]; }

# curl: serves files registered with sandbox_web. Understands -o/--output,
# -O, --proto, -w and flag clusters such as -fsSL; writes to standard
# output without -o/-O.
stub_curl() {
    local url='' out='' remote=0 arg key
    while (($#)); do
        arg=$1
        shift
        case $arg in
        -o | --output) out=$1; shift ;;
        -O | --remote-name) remote=1 ;;
        --proto | -w | --write-out | -H | --header | --retry | -m | --max-time) shift ;;
        --*) ;;
        -*o) out=$1; shift ;;
        -*O) remote=1 ;;
        -*) ;;
        *) url=$arg ;;
        esac
    done
    key=/.sandbox/web/$(stub_web_key "$url")
    if [[ -z $url || ! -f $key ]]; then
        echo "curl: (22) The requested URL returned error: 404" >&2
        return 22
    fi
    ((remote)) && out=${url##*/}
    if [[ -n $out ]]; then
        cat "$key" >"$out"
    else
        cat "$key"
    fi
}
EOF
        declare -f _sandbox_web_key | sed 's/^_sandbox_web_key/stub_web_key/'
    } >"$state/stub-lib.bash"
}

_sandbox_os_release() {
    local version codename
    case $1 in
    22.04) version="22.04.5 LTS (Jammy Jellyfish)" codename=jammy ;;
    24.04) version="24.04.1 LTS (Noble Numbat)" codename=noble ;;
    esac
    sandbox_host rm -f "$SANDBOX_MERGED/etc/os-release"
    sandbox_write /etc/os-release <<EOF
PRETTY_NAME="Ubuntu ${version%% (*}"
NAME="Ubuntu"
VERSION_ID="$1"
VERSION="$version"
VERSION_CODENAME=$codename
ID=ubuntu
ID_LIKE=debian
HOME_URL="https://www.ubuntu.com/"
UBUNTU_CODENAME=$codename
EOF
}
