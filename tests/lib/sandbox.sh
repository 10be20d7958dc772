#!/bin/bash
# A Podman 5 stack for the end-to-end and Ansible tiers on a Debian 12 host: a
# Debian 13 tree (Podman 5.4, systemd 257, crun, netavark, pasta, journald)
# entered with pivot_root in private mount, cgroup, pid, net, uts and ipc
# namespaces, with a real `systemd --user` manager of the account and, on
# request, a local registry with a login on 127.0.0.1:5000 of the sandbox's
# own network.
#
#   sandbox.sh build            build the cached tree (or reuse it)
#   sandbox.sh start DIR [--registry] [--accounts "NAME..."] [--bind SRC[:DST[:ro]]]...
#                               start a sandbox whose state lives in DIR
#   sandbox.sh run DIR [-C CWD] [-e K[=V]]... -- CMD...    CMD as the account
#   sandbox.sh root DIR [-C CWD] [-e K[=V]]... -- CMD...   CMD as root
#   sandbox.sh status DIR       exit 0 while the sandbox runs
#   sandbox.sh stop DIR         kill everything, remove DIR's state (logs and
#                               share stay)
#
# Inside, DIR/share of the host is /sandbox/share (read-write) and DIR/logs is
# /sandbox/logs (init.log, journald.log, manager.log with the manager's own
# messages and generator errors, registry.log). --bind SRC binds a host folder
# at the same path (or at DST). --accounts adds accounts beside the main one,
# made in this run's overlay: uids SANDBOX_UID+1 on in the order given, each
# with its own subordinate ids, Podman storage, Quadlet folder
# /etc/containers/systemd/users/UID, /run/user/UID, user manager (log in
# manager-NAME.log), user bus and session scope. Inside, `su` and `runuser`
# from root move the new session into the target account's session scope, as
# pam_systemd would; XDG_RUNTIME_DIR is not set for it. Run as root. Everything the sandbox writes
# lands in a fresh overlay upper layer in DIR; the cached tree is never changed
# by a run. Setup times go to stderr.
#
# Environment: SANDBOX_CACHE (default /var/cache/marvik-p5), SANDBOX_USER
# (containeruser), SANDBOX_UID (1990), SANDBOX_ACCOUNTS (the default of
# --accounts, none), SANDBOX_EXTRA_PACKAGES (more packages
# for the tree, space separated), SANDBOX_REGISTRY_USER and
# SANDBOX_REGISTRY_PASSWORD (testuser, testpass), SANDBOX_TIMEOUT (seconds to
# wait for the sandbox to come up, 120), SANDBOX_MIRROR (the Debian archive to
# build from; default the host's, from /etc/apt/sources.list.d/debian.sources).
set -euo pipefail

SANDBOX_SELF="$(readlink -f "${BASH_SOURCE[0]}")"
SANDBOX_LIB="$(dirname "$SANDBOX_SELF")"
SANDBOX_CACHE="${SANDBOX_CACHE:-/var/cache/marvik-p5}"
SANDBOX_TREE="$SANDBOX_CACHE/tree"
SANDBOX_USER="${SANDBOX_USER:-containeruser}"
SANDBOX_UID="${SANDBOX_UID:-1990}"
SANDBOX_TIMEOUT="${SANDBOX_TIMEOUT:-120}"
SANDBOX_REGISTRY_USER="${SANDBOX_REGISTRY_USER:-testuser}"
SANDBOX_REGISTRY_PASSWORD="${SANDBOX_REGISTRY_PASSWORD:-testpass}"
# Far from the host accounts' ranges.
SANDBOX_SUBID_START=1048576
# Bump when the tree's own configuration below changes.
SANDBOX_TREE_VERSION=2

# The stack, what the e2e and Ansible tiers run inside it, and their helpers.
SANDBOX_PACKAGES=(podman crun conmon passt netavark aardvark-dns catatonit uidmap slirp4netns
    systemd dbus dbus-user-session libpam-systemd
    lsof busybox-static docker-registry apache2-utils
    python3 python3-cffi-backend bats bats-support bats-assert bats-file curl iproute2 procps
    util-linux bsdutils tzdata ca-certificates ansible-core python3-yaml python3-apt)
# slirp4netns: Podman 5 defaults to pasta, but documents may still ask for it.
# python3-cffi-backend: debootstrap does not resolve python3-cryptography's
# virtual python3-cffi-backend-api-* dependencies.

read -ra SANDBOX_EXTRA <<<"${SANDBOX_EXTRA_PACKAGES:-}"

sb_log() { printf 'sandbox: %s\n' "$*" >&2; }
sb_die() {
    printf 'sandbox: %s\n' "$*" >&2
    exit 1
}
need_root() { [[ $EUID -eq 0 ]] || sb_die "must run as root"; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# ---------------------------------------------------------------- build

tree_stamp() {
    { printf '%s\n' "$SANDBOX_TREE_VERSION" "$SANDBOX_USER" "$SANDBOX_UID" "${SANDBOX_PACKAGES[@]}" "${SANDBOX_EXTRA[@]}"; } |
        sha256sum | cut -c1-16
}

# Runs CMD in the tree being built, with proc, sys and dev; the mounts vanish
# with the private mount namespace.
in_build_tree() {
    local root="$1"
    shift
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare --mount --propagation private bash -c '
        set -e
        root=$1; shift
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys"
        mount --rbind /dev "$root/dev"
        exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"
    ' _ "$root" "$@"
}

cmd_build() {
    need_root
    local started stamp new main pkgs log
    started="$(now)"
    mkdir -p "$SANDBOX_CACHE"
    exec 9>"$SANDBOX_CACHE/.build.lock"
    flock 9
    stamp="$(tree_stamp)"
    if [[ -f "$SANDBOX_TREE/.stamp" && "$(cat "$SANDBOX_TREE/.stamp")" == "$stamp" ]]; then
        sb_log "tree $SANDBOX_TREE is current (reused in $(elapsed "$started") s)"
        return 0
    fi
    if [[ -e "$SANDBOX_TREE" ]]; then
        exec 7>>"$SANDBOX_CACHE/.tree.lock"
        flock -x -n 7 || sb_die "the tree is in use by a running sandbox: stop it, then build again"
        exec 7>&-
    fi
    # shellcheck source=tests/lib/apt.sh
    source "$SANDBOX_LIB/apt.sh"
    if ! apt_ensure debootstrap || ! require_programs debootstrap:debootstrap; then
        sb_die "cannot install debootstrap"
    fi
    main="${SANDBOX_MIRROR:-$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null)}"
    [[ -n "$main" ]] ||
        sb_die "no Debian archive in /etc/apt/sources.list.d/debian.sources: name one in SANDBOX_MIRROR"
    new="$SANDBOX_TREE.new"
    log="$SANDBOX_CACHE/build.log"
    rm -rf --one-file-system "$new"
    pkgs="$(printf '%s,' "${SANDBOX_PACKAGES[@]}" "${SANDBOX_EXTRA[@]}")"
    sb_log "debootstrap trixie from $main (log: $log)"
    # debootstrap leaves dbus-user-session and libpam-systemd unconfigured (it
    # does not pull dbus-system-bus-common); apt repairs that below, and
    # dpkg --audit judges.
    if ! debootstrap --variant=minbase --components=main --include="${pkgs%,}" \
        trixie "$new" "$main" >"$log" 2>&1; then
        [[ -x "$new/usr/bin/apt-get" && -x "$new/usr/bin/dpkg" ]] ||
            { tail -n 30 "$log" >&2; sb_die "debootstrap failed"; }
        sb_log "debootstrap left packages unconfigured; repairing"
    fi
    # Only the suite debootstrap used: with trixie-updates too, apt wants dbus
    # 1.16.6 against the installed 1.16.2 libraries and gives up.
    printf 'Types: deb\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$main" >"$new/etc/apt/sources.list.d/debian.sources"
    rm -f "$new/etc/apt/sources.list"
    # No service may start while packages are configured in the tree.
    printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
    chmod 0755 "$new/usr/sbin/policy-rc.d"
    cp /etc/resolv.conf "$new/etc/resolv.conf"
    local apt=(apt-get -q -y -o DPkg::Lock::Timeout=600 --no-install-recommends)
    {
        in_build_tree "$new" apt-get -q update &&
            {
                in_build_tree "$new" "${apt[@]}" install -f dbus ||
                    { in_build_tree "$new" "${apt[@]}" install dbus dbus-system-bus-common &&
                        in_build_tree "$new" dpkg --configure -a; }
            }
    } >>"$log" 2>&1 || { tail -n 30 "$log" >&2; sb_die "apt-get install -f dbus in the tree failed"; }
    if [[ -n "$(in_build_tree "$new" dpkg --audit 2>&1)" ]]; then
        in_build_tree "$new" dpkg --audit >&2
        sb_die "packages are left unconfigured in the tree"
    fi
    local p missing=()
    for p in "${SANDBOX_PACKAGES[@]}" "${SANDBOX_EXTRA[@]}"; do
        # shellcheck disable=SC2016 # a dpkg-query format
        in_build_tree "$new" dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [[ ${#missing[@]} -eq 0 ]] || sb_die "not installed in the tree: ${missing[*]}"
    tree_configure "$new" >>"$log" 2>&1 || { tail -n 30 "$log" >&2; sb_die "configuring the tree failed"; }
    rm -f "$new/usr/sbin/policy-rc.d"
    echo "$stamp" >"$new/.stamp"
    # Every running sandbox holds a shared lock: its lower layer must not
    # change under it.
    exec 7>>"$SANDBOX_CACHE/.tree.lock"
    flock -x -n 7 || sb_die "the old tree is in use by a running sandbox: stop it, then build again ($new is kept)"
    if [[ -e "$SANDBOX_TREE" ]]; then
        mv "$SANDBOX_TREE" "$SANDBOX_TREE.old"
        rm -rf --one-file-system "$SANDBOX_TREE.old"
    fi
    mv "$new" "$SANDBOX_TREE"
    exec 7>&-
    sb_log "tree $SANDBOX_TREE built in $(elapsed "$started") s ($(du -sh "$SANDBOX_TREE" | cut -f1))"
}

# The sandbox's own configuration, written once into the cached tree.
tree_configure() {
    local root="$1"
    in_build_tree "$root" useradd -m -u "$SANDBOX_UID" -U -s /bin/bash "$SANDBOX_USER"
    printf '%s:%s:65536\n' "$SANDBOX_USER" "$SANDBOX_SUBID_START" >"$root/etc/subuid"
    printf '%s:%s:65536\n' "$SANDBOX_USER" "$SANDBOX_SUBID_START" >"$root/etc/subgid"
    local home="$root/home/$SANDBOX_USER"
    install -d -o "$SANDBOX_UID" -g "$SANDBOX_UID" -m 0755 "$home/.local" "$home/.local/share" \
        "$home/.local/share/containers" "$home/.config"
    install -d -m 0755 "$root/etc/containers/systemd/users" "$root/etc/containers/containers.conf.d" \
        "$root/etc/containers/registries.conf.d"
    install -d -o "$SANDBOX_UID" -g "$SANDBOX_UID" -m 0700 "$root/etc/containers/systemd/users/$SANDBOX_UID"
    # The delegated cgroup has no controllers: crun fails on any pids limit.
    cat >"$root/etc/containers/containers.conf.d/50-marvik-sandbox.conf" <<'EOF'
[containers]
pids_limit = 0
EOF
    cat >"$root/etc/containers/registries.conf.d/50-marvik-sandbox.conf" <<'EOF'
[[registry]]
location = "127.0.0.1:5000"
insecure = true

[[registry]]
location = "localhost:5000"
insecure = true
EOF
    # No system manager: this unit would hold every start for 90 s.
    ln -sf /dev/null "$root/etc/systemd/user/podman-user-wait-network-online.service"
    # An unreachable name server makes every import wait 10 s.
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$root/etc/resolv.conf"
    printf '127.0.0.1\tlocalhost\n127.0.1.1\tmarvik-sandbox\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
        >"$root/etc/hosts"
    echo marvik-sandbox >"$root/etc/hostname"
    : >"$root/etc/machine-id"
    # Podman takes its defaults (systemd cgroups, journald) from /proc/1/comm.
    install -d -m 0755 "$root/usr/local/lib/sandbox" "$root/sandbox/share" "$root/sandbox/logs"
    cp "$root/usr/bin/bash" "$root/usr/local/lib/sandbox/systemd"
    in_build_tree "$root" apt-get clean
    rm -rf "$root/var/lib/apt/lists/"* "$root/var/cache/apt/"*.bin
}

# ---------------------------------------------------------------- start / stop

state_load() {
    SANDBOX_DIR="$(readlink -m "$1")"
    [[ -d "$SANDBOX_DIR" ]] || sb_die "no sandbox state in $SANDBOX_DIR"
}

# Prints the host pid of the sandbox's PID 1 when it still runs.
sandbox_pid() {
    local pid start
    pid="$(cat "$SANDBOX_DIR/pid" 2>/dev/null)" || return 1
    start="$(cat "$SANDBOX_DIR/pid.start" 2>/dev/null)" || return 1
    [[ -r /proc/$pid/stat && "$(proc_start "$pid")" == "$start" ]] || return 1
    printf '%s\n' "$pid"
}

proc_start() { sed -E 's/^.*\) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $20 }'; }

cgroup_v2_mount() { findmnt -n -o TARGET -t cgroup2 | head -n 1; }

cmd_start() {
    need_root
    [[ $# -ge 1 ]] || sb_die "usage: sandbox.sh start DIR [--registry] [--accounts \"NAME...\"] [--bind SRC[:DST[:ro]]]..."
    local started registry=0 binds=() b accounts="${SANDBOX_ACCOUNTS:-}"
    started="$(now)"
    SANDBOX_DIR="$(readlink -m "$1")"
    shift
    while [[ $# -gt 0 ]]; do
        case "$1" in
        --registry) registry=1 ;;
        --accounts)
            [[ $# -ge 2 ]] || sb_die "--accounts needs a list of names"
            accounts="$2"
            shift
            ;;
        --bind)
            [[ $# -ge 2 ]] || sb_die "--bind needs SRC[:DST[:ro]]"
            b="$2"
            [[ "${b%%:*}" == /* && -d "${b%%:*}" ]] || sb_die "--bind: no such folder: ${b%%:*}"
            binds+=("$b")
            shift
            ;;
        *) sb_die "start: unknown argument $1" ;;
        esac
        shift
    done
    [[ -d "$SANDBOX_CACHE" ]] || sb_die "no tree at $SANDBOX_TREE: run sandbox.sh build first"
    # Held by the sandbox's PID 1 (fd 8) for its life; waits for a build's swap.
    exec 8>>"$SANDBOX_CACHE/.tree.lock"
    flock -s 8
    [[ -f "$SANDBOX_TREE/.stamp" ]] || sb_die "no tree at $SANDBOX_TREE: run sandbox.sh build first"
    [[ "$(cat "$SANDBOX_TREE/.stamp")" == "$(tree_stamp)" ]] || sb_die "the tree at $SANDBOX_TREE is stale: run sandbox.sh build"
    if [[ -d "$SANDBOX_DIR" ]] && sandbox_pid >/dev/null; then
        sb_die "a sandbox already runs in $SANDBOX_DIR"
    fi
    local uid
    uid="$(awk -F: -v u="$SANDBOX_USER" '$1 == u { print $3 }' "$SANDBOX_TREE/etc/passwd")"
    [[ -n "$uid" ]] || sb_die "no account $SANDBOX_USER in the tree"
    local names=() name seen=" $SANDBOX_USER " i=0
    read -ra names <<<"$accounts"
    for name in "${names[@]}"; do
        i=$((i + 1))
        [[ "$name" =~ ^[a-z_][a-z0-9_-]{0,31}$ ]] || sb_die "--accounts: not an account name: $name"
        [[ "$seen" != *" $name "* ]] || sb_die "--accounts: $name is named twice or is the main account"
        seen+="$name "
        awk -F: -v u="$name" -v id="$((uid + i))" '$1 == u || $3 == id { found = 1 } END { exit !found }' \
            "$SANDBOX_TREE/etc/passwd" && sb_die "--accounts: $name or uid $((uid + i)) exists in the tree"
    done

    state_clean
    mkdir -p "$SANDBOX_DIR"/{upper,work,root,storage,share,logs}
    chmod 0755 "$SANDBOX_DIR" "$SANDBOX_DIR/share"
    chown "$uid:$uid" "$SANDBOX_DIR/storage"
    i=0
    for name in "${names[@]}"; do
        i=$((i + 1))
        install -d -o "$((uid + i))" -g "$((uid + i))" -m 0755 "$SANDBOX_DIR/storage-$name"
    done
    rm -f "$SANDBOX_DIR"/logs/*

    local cg2 own cg
    cg2="$(cgroup_v2_mount)"
    [[ -n "$cg2" ]] || sb_die "no cgroup2 hierarchy is mounted"
    own="$(sed -n 's/^0:://p' /proc/self/cgroup)"
    cg="$cg2${own%/}/marvik-sandbox.$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    mkdir "$cg"
    echo "$cg" >"$SANDBOX_DIR/cgroup"

    # Stage 2 runs as the namespace's PID 1 in the host's file system; setsid:
    # the caller's terminal signals must not reach it.
    # shellcheck disable=SC2016 # expanded by the inner shell
    SANDBOX_REGISTRY_USER="$SANDBOX_REGISTRY_USER" SANDBOX_REGISTRY_PASSWORD="$SANDBOX_REGISTRY_PASSWORD" \
        setsid bash -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' _ "$cg" \
        unshare --mount --cgroup --pid --fork --net --uts --ipc --propagation private \
        bash "$SANDBOX_SELF" __stage2 "$SANDBOX_DIR" "$SANDBOX_TREE" "$SANDBOX_USER" "$uid" "$registry" "${names[*]}" "${binds[@]}" \
        </dev/null >"$SANDBOX_DIR/logs/init.log" 2>&1 &
    local unshare_pid=$! pid="" deadline=$((SECONDS + SANDBOX_TIMEOUT))
    echo "$unshare_pid" >"$SANDBOX_DIR/unshare.pid"
    while ((SECONDS < deadline)); do
        if [[ -z "$pid" ]]; then
            pid="$(awk '{ print $1 }' "/proc/$unshare_pid/task/$unshare_pid/children" 2>/dev/null || true)"
            if [[ -n "$pid" ]]; then
                echo "$pid" >"$SANDBOX_DIR/pid"
                proc_start "$pid" >"$SANDBOX_DIR/pid.start"
            fi
        fi
        [[ -n "$pid" && -e "/proc/$pid/root/run/sandbox/ready" ]] && break
        if ! kill -0 "$unshare_pid" 2>/dev/null; then
            cat "$SANDBOX_DIR/logs/init.log" >&2
            cmd_stop "$SANDBOX_DIR" >/dev/null 2>&1 || true
            sb_die "the sandbox ended during setup (log above)"
        fi
        sleep 0.05
    done
    if [[ -z "$pid" || ! -e "/proc/$pid/root/run/sandbox/ready" ]]; then
        cat "$SANDBOX_DIR/logs/init.log" >&2
        cmd_stop "$SANDBOX_DIR" >/dev/null 2>&1 || true
        sb_die "the sandbox did not come up within $SANDBOX_TIMEOUT s"
    fi
    sb_log "sandbox up in $(elapsed "$started") s ($SANDBOX_DIR, pid $pid; $(cat "/proc/$pid/root/run/sandbox/ready"))"
}

# Leftovers of a sandbox in DIR that is not running (killed host, failed start).
state_clean() {
    [[ -d "$SANDBOX_DIR" ]] || return 0
    if grep -qF " $SANDBOX_DIR/" /proc/self/mountinfo; then
        sb_die "something is mounted below $SANDBOX_DIR: not removing it"
    fi
    local cg
    cg="$(cat "$SANDBOX_DIR/cgroup" 2>/dev/null || true)"
    [[ -z "$cg" ]] || cgroup_remove "$cg"
    local d
    for d in upper work root storage "$SANDBOX_DIR"/storage-*; do
        d="${d##*/}"
        [[ -e "$SANDBOX_DIR/$d" ]] && rm -rf --one-file-system -- "${SANDBOX_DIR:?}/$d"
    done
    rm -f "$SANDBOX_DIR"/{pid,pid.start,unshare.pid,cgroup}
}

cgroup_remove() {
    local cg="$1" _ d
    [[ -d "$cg" ]] || return 0
    echo 1 >"$cg/cgroup.kill" 2>/dev/null || true
    for _ in $(seq 1 100); do
        grep -q '^populated 0' "$cg/cgroup.events" 2>/dev/null && break
        sleep 0.05
    done
    while IFS= read -r d; do
        rmdir "$d" 2>/dev/null || sb_log "warning: cannot remove cgroup $d"
    done < <(find "$cg" -depth -type d)
}

cmd_stop() {
    need_root
    [[ $# -eq 1 ]] || sb_die "usage: sandbox.sh stop DIR"
    state_load "$1"
    local started pid unshare_pid _
    started="$(now)"
    if pid="$(sandbox_pid)"; then
        # SIGKILL of a pid namespace's init ends every process in it; the
        # private mounts go with the last of them.
        kill -KILL "$pid" 2>/dev/null || true
        for _ in $(seq 1 200); do
            [[ "$(proc_start "$pid")" == "$(cat "$SANDBOX_DIR/pid.start")" ]] || break
            sleep 0.05
        done
    fi
    unshare_pid="$(cat "$SANDBOX_DIR/unshare.pid" 2>/dev/null || true)"
    if [[ -n "$unshare_pid" ]] && tr '\0' ' ' <"/proc/$unshare_pid/cmdline" 2>/dev/null | grep -q "__stage2 $SANDBOX_DIR "; then
        for _ in $(seq 1 100); do
            kill -0 "$unshare_pid" 2>/dev/null || break
            sleep 0.05
        done
    fi
    state_clean
    sb_log "stopped in $(elapsed "$started") s ($SANDBOX_DIR; logs and share kept in $SANDBOX_DIR)"
}

cmd_status() {
    [[ $# -eq 1 ]] || sb_die "usage: sandbox.sh status DIR"
    state_load "$1"
    local pid
    if pid="$(sandbox_pid)"; then
        echo "running (pid $pid)"
    else
        echo "not running"
        return 1
    fi
}

# run / root: [-C CWD] [-e K[=V]]... -- CMD...
cmd_enter() {
    need_root
    local as="$1"
    shift
    [[ $# -ge 1 ]] || sb_die "usage: sandbox.sh $as DIR [-C CWD] [-e K[=V]]... -- CMD..."
    state_load "$1"
    shift
    local cwd="" envs=() pid cg
    while [[ $# -gt 0 && "$1" != -- ]]; do
        case "$1" in
        -C)
            cwd="$2"
            shift
            ;;
        -e)
            if [[ "$2" == *=* ]]; then envs+=("$2"); else envs+=("$2=${!2-}"); fi
            shift
            ;;
        *) sb_die "$as: unknown option $1 (the command follows --)" ;;
        esac
        shift
    done
    [[ "${1:-}" == -- && $# -ge 2 ]] || sb_die "$as: missing -- CMD..."
    shift
    pid="$(sandbox_pid)" || sb_die "no sandbox runs in $SANDBOX_DIR"
    cg="$(cat "$SANDBOX_DIR/cgroup")"
    local user uid gid home prefix=()
    if [[ "$as" == run ]]; then
        user="$SANDBOX_USER"
        read -r uid gid home < <(awk -F: -v u="$user" '$1 == u { print $3, $4, $6 }' "/proc/$pid/root/etc/passwd")
        [[ -n "$uid" ]] || sb_die "no account $user in the sandbox"
        prefix=(/usr/bin/setpriv --reuid="$uid" --regid="$gid" --init-groups
            /usr/bin/setpriv --pdeathsig TERM /usr/bin/env -i -C "${cwd:-$home}" HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash
            PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR="/run/user/$uid")
    else
        prefix=(/usr/bin/setpriv --pdeathsig TERM /usr/bin/env -i -C "${cwd:-/root}" HOME=/root USER=root LOGNAME=root SHELL=/bin/bash
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
    fi
    prefix+=(LANG=C.UTF-8 TERM="${TERM:-dumb}" "${envs[@]}")
    # nsenter waits for the command from outside the pid namespace and passes
    # no signal on: a caller's timeout or kill would leave it running inside.
    # The parent-death signal ends it with nsenter (set after the uid change,
    # which clears it).
    # The entered command lives in the account's session scope (made by init).
    # shellcheck disable=SC2016 # expanded by the inner shell
    exec bash -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' _ "$cg/$(cat "/proc/$pid/root/run/sandbox/session")" \
        nsenter -t "$pid" -m -C -n -p -u -i -r -w -- "${prefix[@]}" "$@"
}

# ---------------------------------------------------------------- inside

# Namespace PID 1, still in the host's file system: mounts, pivot_root.
stage2() {
    set -euo pipefail
    local dir="$1" tree="$2" user="$3" uid="$4" registry="$5" accounts="$6" b src dst opt
    shift 6
    local root="$dir/root"
    mount -t overlay overlay -o "lowerdir=$tree,upperdir=$dir/upper,workdir=$dir/work" "$root"
    # Rootless overlay storage cannot sit on an overlay.
    mount --bind "$dir/storage" "$root/home/$user/.local/share/containers"
    local name i=0 id home
    for name in $accounts; do
        i=$((i + 1))
        id=$((uid + i))
        # Subordinate ids of our own choosing: after the main account's range.
        chroot "$root" /usr/sbin/useradd -m -u "$id" -U -s /bin/bash -K SUB_UID_COUNT=0 -K SUB_GID_COUNT=0 "$name"
        printf '%s:%s:65536\n' "$name" "$((SANDBOX_SUBID_START + i * 65536))" | tee -a "$root/etc/subuid" >>"$root/etc/subgid"
        home="$root/home/$name"
        install -d -o "$id" -g "$id" -m 0755 "$home/.local" "$home/.local/share" \
            "$home/.local/share/containers" "$home/.config"
        install -d -o "$id" -g "$id" -m 0700 "$root/etc/containers/systemd/users/$id"
        mount --bind "$dir/storage-$name" "$home/.local/share/containers"
    done
    mount --bind "$dir/share" "$root/sandbox/share"
    mount --bind "$dir/logs" "$root/sandbox/logs"
    for b in "$@"; do
        IFS=: read -r src dst opt <<<"$b"
        dst="${dst:-$src}"
        mkdir -p "$root$dst"
        mount --rbind "$src" "$root$dst"
        [[ "$opt" != ro ]] || mount -o remount,bind,ro "$root$dst"
    done
    mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
    mount -t sysfs -o nosuid,nodev,noexec sysfs "$root/sys"
    # The cgroup namespace's root is the delegated cgroup: a pure v2 view.
    mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 "$root/sys/fs/cgroup"
    mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs "$root/run"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp"
    # A private /dev: the host's devices keep their modes.
    mount -t tmpfs -o mode=0755,nosuid,size=1m tmpfs "$root/dev"
    local d="$root/dev"
    mknod -m 0666 "$d/null" c 1 3
    mknod -m 0666 "$d/zero" c 1 5
    mknod -m 0666 "$d/full" c 1 7
    mknod -m 0666 "$d/random" c 1 8
    mknod -m 0666 "$d/urandom" c 1 9
    mknod -m 0666 "$d/tty" c 5 0
    mkdir -m 0755 "$d/net" "$d/pts"
    mknod -m 0666 "$d/net/tun" c 10 200
    mknod -m 0666 "$d/fuse" c 10 229
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5,nosuid,noexec devpts "$d/pts"
    ln -s pts/ptmx "$d/ptmx"
    mkdir -m 1777 "$d/shm"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$d/shm"
    mkdir "$d/mqueue"
    mount -t mqueue -o nosuid,nodev,noexec mqueue "$d/mqueue"
    ln -s /proc/self/fd "$d/fd"
    ln -s /proc/self/fd/0 "$d/stdin"
    ln -s /proc/self/fd/1 "$d/stdout"
    ln -s /proc/self/fd/2 "$d/stderr"
    # journald's syslog socket, as systemd-journald-dev-log.socket links it.
    ln -s /run/systemd/journal/dev-log "$d/log"
    install -m 0755 "$SANDBOX_SELF" "$root/usr/local/lib/sandbox/sandbox.sh"
    # A plain chroot breaks rootless Podman: pivot_root.
    mkdir -p "$root/.oldroot"
    cd "$root"
    pivot_root . .oldroot
    cd /
    umount -l /.oldroot
    rmdir /.oldroot
    # Rootless Podman wants "/" shared (within this namespace only).
    mount --make-rshared /
    exec /usr/local/lib/sandbox/systemd /usr/local/lib/sandbox/sandbox.sh __init "$user" "$registry" "$accounts"
}

# The command prefix that runs as the account NAME with a clean environment,
# in SB_AS.
account_prefix() {
    local name="$1" uid gid home
    IFS=: read -r _ _ uid gid _ home _ < <(getent passwd "$name")
    SB_AS=(setpriv --reuid="$uid" --regid="$gid" --init-groups
        env -i HOME="$home" USER="$name" LOGNAME="$name" SHELL=/bin/bash
        PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR="/run/user/$uid" LANG=C.UTF-8)
}

# as_account NAME CMD...
as_account() {
    account_prefix "$1"
    shift
    "${SB_AS[@]}" "$@"
}

# Waits until CMD succeeds; fails after SANDBOX_TIMEOUT seconds or when PID ends.
wait_for() {
    local what="$1" pid="$2" end=$((SECONDS + SANDBOX_TIMEOUT))
    shift 2
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < end)) || sb_die "$what did not come up within $SANDBOX_TIMEOUT s"
        [[ -z "$pid" ]] || kill -0 "$pid" 2>/dev/null || sb_die "$what ended during setup"
        sleep 0.02
    done
}

# Starts CMD in cgroup CG (created) of the sandbox, in the background.
in_cgroup() {
    local cg="/sys/fs/cgroup/$1"
    shift
    mkdir -p "$cg"
    # shellcheck disable=SC2016 # expanded by the inner shell
    bash -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' _ "$cg" "$@" 8>&- &
}

registry_up() {
    [[ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 http://127.0.0.1:5000/v2/)" == 401 ]]
}

# account_start NAME LOG: the account's runtime folder, its manager in the
# cgroup where logind would put it (pod slices clash with a manager
# elsewhere), with its own messages in LOG, its user bus, and its session scope.
account_start() {
    local name="$1" log="$2" uid gid f
    uid="$(id -u "$name")"
    gid="$(id -g "$name")"
    install -d -o "$uid" -g "$gid" -m 0700 "/run/user/$uid"
    local cg=/sys/fs/cgroup/user.slice/user-$uid.slice/user@$uid.service
    mkdir -p "$cg"
    chown "$uid:$gid" "$cg"
    for f in cgroup.procs cgroup.threads cgroup.subtree_control; do
        chown "$uid:$gid" "$cg/$f"
    done
    account_prefix "$name"
    in_cgroup "${cg#/sys/fs/cgroup/}" "${SB_AS[@]}" SYSTEMD_LOG_TARGET=console /usr/lib/systemd/systemd --user \
        </dev/null >"$log" 2>&1
    local manager=$!
    wait_for "the user manager of $name" "$manager" as_account "$name" systemctl --user show -p Version
    # The user bus comes up through dbus.socket; Podman's systemd cgroup
    # manager needs it.
    wait_for "the user bus of $name" "$manager" as_account "$name" systemctl --user is-active dbus.socket
    wait_for "the user bus of $name" "$manager" test -S "/run/user/$uid/bus"
    # Entered commands run here, as a logind session would. The account owns
    # the common ancestor of this scope and the manager's cgroup: without a
    # system manager to ask, the user manager moves a process into a new scope
    # (podman run's and crun's transient scopes) only then.
    local session=user.slice/user-$uid.slice/session-sandbox.scope
    mkdir -p "/sys/fs/cgroup/$session"
    for f in "${session%/*}" "${session%/*}/cgroup.procs" "$session" "$session/cgroup.procs"; do
        chown "$uid:$gid" "/sys/fs/cgroup/$f"
    done
}

# su and runuser from root: the new session goes into the target account's
# session scope, where pam_systemd would put it.
pam_session_hook() {
    local hook=/usr/local/lib/sandbox/pam-session f
    cat >"$hook" <<'EOF'
#!/bin/sh
# pam_exec, as root, in the process that opens the session: its children are
# the session.
[ "$PAM_TYPE" = open_session ] || exit 0
uid="$(id -u "$PAM_USER" 2>/dev/null)" || exit 0
scope="/sys/fs/cgroup/user.slice/user-$uid.slice/session-sandbox.scope"
[ -d "$scope" ] || exit 0
echo "$PPID" >"$scope/cgroup.procs"
EOF
    chmod 0755 "$hook"
    for f in /etc/pam.d/common-session /etc/pam.d/runuser; do
        printf 'session optional pam_exec.so quiet %s\n' "$hook" >>"$f"
    done
}

# Namespace PID 1 after pivot_root, a bash named systemd.
init() {
    set -euo pipefail
    local t0 t
    t0="$(now)"
    local user="$1" registry="$2" accounts="$3" name
    mkdir -p /sys/fs/cgroup/init.scope
    echo $$ >/sys/fs/cgroup/init.scope/cgroup.procs
    hostname marvik-sandbox
    # pasta copies the addresses and routes of an interface with a default route.
    ip link set lo up
    ip link add sbhost type veth peer name sbpeer
    ip addr add 10.199.0.2/24 dev sbhost
    ip addr add 10.199.0.1/24 dev sbpeer
    ip link set sbhost up
    ip link set sbpeer up
    ip route add default via 10.199.0.1 dev sbhost
    [[ -s /etc/machine-id ]] || head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >/etc/machine-id
    echo >>/etc/machine-id
    mkdir -p /run/systemd/system /run/lock /run/sandbox /run/user

    # Podman logs to journald only when the account can read the journal.
    in_cgroup system.slice/systemd-journald.service /usr/lib/systemd/systemd-journald \
        </dev/null >/sandbox/logs/journald.log 2>&1
    local journald=$!
    wait_for journald "$journald" test -S /run/systemd/journal/socket
    systemd-tmpfiles --create --prefix /var/log/journal --prefix /run/log/journal
    journalctl --flush
    t="$(elapsed "$t0")"

    # The other accounts come up beside the main one.
    local others=()
    for name in $accounts; do
        account_start "$name" "/sandbox/logs/manager-$name.log" &
        others+=($!)
    done
    account_start "$user" /sandbox/logs/manager.log
    local pid
    for pid in "${others[@]}"; do
        wait "$pid" || sb_die "an account's manager did not come up (logs in /sandbox/logs)"
    done
    t="journald $t s, manager $(elapsed "$t0") s"
    [[ -z "$accounts" ]] || { pam_session_hook && t="$t ($(wc -w <<<"$accounts") more accounts)"; }
    echo "user.slice/user-$(id -u "$user").slice/session-sandbox.scope" >/run/sandbox/session

    if [[ "$registry" == 1 ]]; then
        local rdir=/var/lib/sandbox-registry
        mkdir -p "$rdir/data"
        # The password through stdin, never on a command line.
        printf '%s\n' "$SANDBOX_REGISTRY_PASSWORD" | htpasswd -iBn "$SANDBOX_REGISTRY_USER" >"$rdir/htpasswd" 2>/dev/null
        cat >"$rdir/config.yml" <<EOF
version: 0.1
log:
  level: warn
storage:
  filesystem:
    rootdirectory: $rdir/data
  delete:
    enabled: true
http:
  addr: 127.0.0.1:5000
  secret: $(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
auth:
  htpasswd:
    realm: marvik-sandbox
    path: $rdir/htpasswd
EOF
        in_cgroup system.slice/docker-registry.service docker-registry serve "$rdir/config.yml" \
            </dev/null >/sandbox/logs/registry.log 2>&1
        local reg=$!
        # 401: up, and asking for the login.
        wait_for "the registry" "$reg" registry_up
        t="$t, registry $(elapsed "$t0") s"
    fi
    unset SANDBOX_REGISTRY_PASSWORD
    echo "$t" >/run/sandbox/ready
    sb_log "ready: $t"
    # Reap whatever is orphaned to us until killed from outside.
    set +e
    trap '' TERM INT HUP
    while :; do
        sleep 3600 &
        wait $!
    done
}

# ---------------------------------------------------------------- main

case "${1:-}" in
build) shift; cmd_build "$@" ;;
start) shift; cmd_start "$@" ;;
stop) shift; cmd_stop "$@" ;;
status) shift; cmd_status "$@" ;;
run) shift; cmd_enter run "$@" ;;
root) shift; cmd_enter root "$@" ;;
__stage2) shift; stage2 "$@" ;;
__init) shift; init "$@" ;;
*)
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$SANDBOX_SELF" >&2
    exit 2
    ;;
esac
