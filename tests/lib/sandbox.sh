#!/bin/bash
# A Podman 5 stack for end-to-end tests on a Debian 12 host: a Debian 13 tree
# (Podman 5.4, systemd 257, crun, netavark, pasta, journald) entered with
# pivot_root in private mount, cgroup, pid, net, uts and ipc namespaces, with a
# real `systemd --user` manager of the account and, on request, a local
# registry with a login on 127.0.0.1:5000 of the sandbox's own network.
#
#   p5.sh build                         build the cached tree (or reuse it)
#   p5.sh start DIR [--registry] [--bind SRC[:DST[:ro]]]...
#                                       start a sandbox whose state lives in DIR
#   p5.sh run DIR [-C CWD] [-e K[=V]]... -- CMD...   CMD as the account
#   p5.sh root DIR [-C CWD] [-e K[=V]]... -- CMD...  CMD as root
#   p5.sh status DIR                    exit 0 while the sandbox runs
#   p5.sh stop DIR                      kill everything, remove DIR's state (logs and share stay)
#
# Inside, DIR/share of the host is /p5/share (read-write) and DIR/logs is
# /p5/logs (init.log, journald, manager.log with the manager's own messages
# and generator errors, registry.log). --bind SRC binds a host folder at the
# same path (or at DST). Run as root. Everything the sandbox writes lands in a
# fresh overlay upper layer in DIR; the cached tree is never changed by a run.
#
# Environment: P5_CACHE (default /var/cache/marvik-p5), P5_USER
# (containeruser), P5_UID (1990), P5_EXTRA_PACKAGES (more packages for the
# tree, space separated), P5_REGISTRY_USER / P5_REGISTRY_PASSWORD (testuser /
# testpass), P5_TIMEOUT (seconds to wait for the sandbox to come up, 120).
set -euo pipefail

P5_SELF="$(readlink -f "${BASH_SOURCE[0]}")"
P5_CACHE="${P5_CACHE:-/var/cache/marvik-p5}"
P5_TREE="$P5_CACHE/tree"
P5_USER="${P5_USER:-containeruser}"
P5_UID="${P5_UID:-1990}"
P5_TIMEOUT="${P5_TIMEOUT:-120}"
P5_REGISTRY_USER="${P5_REGISTRY_USER:-testuser}"
P5_REGISTRY_PASSWORD="${P5_REGISTRY_PASSWORD:-testpass}"
# Far from the host accounts' ranges.
P5_SUBID_START=1048576
# Bump when the tree's own configuration below changes.
P5_TREE_VERSION=1

# The stack, what the e2e and Ansible tiers run inside it, and their helpers.
P5_PACKAGES=(podman crun conmon passt netavark aardvark-dns catatonit uidmap slirp4netns
    systemd dbus dbus-user-session libpam-systemd
    lsof busybox-static docker-registry apache2-utils
    python3 python3-cffi-backend bats bats-support bats-assert bats-file curl iproute2 procps
    util-linux bsdutils tzdata ca-certificates ansible-core python3-yaml python3-apt)
# slirp4netns: Podman 5 defaults to pasta, but documents may still ask for it.
# python3-cffi-backend: debootstrap does not resolve python3-cryptography's
# virtual python3-cffi-backend-api-* dependencies.

read -ra P5_EXTRA <<<"${P5_EXTRA_PACKAGES:-}"

p5_log() { printf 'p5: %s\n' "$*" >&2; }
p5_die() {
    printf 'p5: %s\n' "$*" >&2
    exit 1
}
need_root() { [[ $EUID -eq 0 ]] || p5_die "must run as root"; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# ---------------------------------------------------------------- build

tree_stamp() {
    { printf '%s\n' "$P5_TREE_VERSION" "$P5_USER" "$P5_UID" "${P5_PACKAGES[@]}" "${P5_EXTRA[@]}"; } |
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
    mkdir -p "$P5_CACHE"
    exec 9>"$P5_CACHE/.build.lock"
    flock 9
    stamp="$(tree_stamp)"
    if [[ -f "$P5_TREE/.p5-stamp" && "$(cat "$P5_TREE/.p5-stamp")" == "$stamp" ]]; then
        p5_log "tree $P5_TREE is current (reused in $(elapsed "$started") s)"
        return 0
    fi
    if [[ -e "$P5_TREE" ]]; then
        exec 7>>"$P5_CACHE/.tree.lock"
        flock -x -n 7 || p5_die "the tree is in use by a running sandbox: stop it, then build again"
        exec 7>&-
    fi
    if ! command -v debootstrap >/dev/null; then
        DEBIAN_FRONTEND=noninteractive apt-get -qq install -y --no-install-recommends debootstrap >/dev/null ||
            p5_die "cannot install debootstrap"
    fi
    main="$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)"
    [[ -n "$main" ]] || p5_die "no Debian archive in /etc/apt/sources.list.d/debian.sources"
    new="$P5_TREE.new"
    log="$P5_CACHE/build.log"
    rm -rf --one-file-system "$new"
    pkgs="$(printf '%s,' "${P5_PACKAGES[@]}" "${P5_EXTRA[@]}")"
    p5_log "debootstrap trixie from $main (log: $log)"
    # Without dbus named, debootstrap leaves dbus-user-session and
    # libpam-systemd unconfigured (it does not pull dbus-system-bus-common);
    # apt repairs that below, and dpkg --audit judges.
    if ! debootstrap --variant=minbase --components=main --include="${pkgs%,}" \
        trixie "$new" "$main" >"$log" 2>&1; then
        [[ -x "$new/usr/bin/apt-get" && -x "$new/usr/bin/dpkg" ]] ||
            { tail -n 30 "$log" >&2; p5_die "debootstrap failed"; }
        p5_log "debootstrap left packages unconfigured; repairing"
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
    {
        in_build_tree "$new" apt-get -q update &&
            in_build_tree "$new" apt-get -q install -y --no-install-recommends dbus dbus-system-bus-common &&
            in_build_tree "$new" dpkg --configure -a
    } >>"$log" 2>&1 || { tail -n 30 "$log" >&2; p5_die "apt-get install dbus in the tree failed"; }
    if [[ -n "$(in_build_tree "$new" dpkg --audit 2>&1)" ]]; then
        in_build_tree "$new" dpkg --audit >&2
        p5_die "packages are left unconfigured in the tree"
    fi
    local p missing=()
    for p in "${P5_PACKAGES[@]}" "${P5_EXTRA[@]}"; do
        # shellcheck disable=SC2016 # a dpkg-query format
        in_build_tree "$new" dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [[ ${#missing[@]} -eq 0 ]] || p5_die "not installed in the tree: ${missing[*]}"
    tree_configure "$new" >>"$log" 2>&1 || { tail -n 30 "$log" >&2; p5_die "configuring the tree failed"; }
    rm -f "$new/usr/sbin/policy-rc.d"
    echo "$stamp" >"$new/.p5-stamp"
    # Every running sandbox holds a shared lock: its lower layer must not
    # change under it.
    exec 7>>"$P5_CACHE/.tree.lock"
    flock -x -n 7 || p5_die "the old tree is in use by a running sandbox: stop it, then build again ($new is kept)"
    if [[ -e "$P5_TREE" ]]; then
        mv "$P5_TREE" "$P5_TREE.old"
        rm -rf --one-file-system "$P5_TREE.old"
    fi
    mv "$new" "$P5_TREE"
    exec 7>&-
    p5_log "tree $P5_TREE built in $(elapsed "$started") s ($(du -sh "$P5_TREE" | cut -f1))"
}

# The sandbox's own configuration, written once into the cached tree.
tree_configure() {
    local root="$1"
    in_build_tree "$root" useradd -m -u "$P5_UID" -U -s /bin/bash "$P5_USER"
    printf '%s:%s:65536\n' "$P5_USER" "$P5_SUBID_START" >"$root/etc/subuid"
    printf '%s:%s:65536\n' "$P5_USER" "$P5_SUBID_START" >"$root/etc/subgid"
    local home="$root/home/$P5_USER"
    install -d -o "$P5_UID" -g "$P5_UID" -m 0755 "$home/.local" "$home/.local/share" \
        "$home/.local/share/containers" "$home/.config"
    install -d -m 0755 "$root/etc/containers/systemd/users" "$root/etc/containers/containers.conf.d" \
        "$root/etc/containers/registries.conf.d"
    install -d -o "$P5_UID" -g "$P5_UID" -m 0700 "$root/etc/containers/systemd/users/$P5_UID"
    # The delegated cgroup has no controllers: crun fails on any pids limit.
    cat >"$root/etc/containers/containers.conf.d/50-p5-sandbox.conf" <<'EOF'
[containers]
pids_limit = 0
EOF
    cat >"$root/etc/containers/registries.conf.d/50-p5-sandbox.conf" <<'EOF'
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
    printf '127.0.0.1\tlocalhost\n127.0.1.1\tp5-sandbox\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
        >"$root/etc/hosts"
    echo p5-sandbox >"$root/etc/hostname"
    : >"$root/etc/machine-id"
    # Podman takes its defaults (systemd cgroups, journald) from /proc/1/comm.
    install -d -m 0755 "$root/usr/local/lib/p5" "$root/p5/share" "$root/p5/logs"
    cp "$root/usr/bin/bash" "$root/usr/local/lib/p5/systemd"
    in_build_tree "$root" apt-get clean
    rm -rf "$root/var/lib/apt/lists/"* "$root/var/cache/apt/"*.bin
}

# ---------------------------------------------------------------- start / stop

state_load() {
    P5_DIR="$(readlink -m "$1")"
    [[ -d "$P5_DIR" ]] || p5_die "no sandbox state in $P5_DIR"
}

# Prints the host pid of the sandbox's PID 1 when it still runs.
sandbox_pid() {
    local pid start
    pid="$(cat "$P5_DIR/pid" 2>/dev/null)" || return 1
    start="$(cat "$P5_DIR/pid.start" 2>/dev/null)" || return 1
    [[ -r /proc/$pid/stat && "$(proc_start "$pid")" == "$start" ]] || return 1
    printf '%s\n' "$pid"
}

proc_start() { sed -E 's/^.*\) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $20 }'; }

cgroup_v2_mount() { findmnt -n -o TARGET -t cgroup2 | head -n 1; }

cmd_start() {
    need_root
    [[ $# -ge 1 ]] || p5_die "usage: p5.sh start DIR [--registry] [--bind SRC[:DST[:ro]]]..."
    local started registry=0 binds=() b
    started="$(now)"
    P5_DIR="$(readlink -m "$1")"
    shift
    while [[ $# -gt 0 ]]; do
        case "$1" in
        --registry) registry=1 ;;
        --bind)
            [[ $# -ge 2 ]] || p5_die "--bind needs SRC[:DST[:ro]]"
            b="$2"
            [[ "${b%%:*}" == /* && -d "${b%%:*}" ]] || p5_die "--bind: no such folder: ${b%%:*}"
            binds+=("$b")
            shift
            ;;
        *) p5_die "start: unknown argument $1" ;;
        esac
        shift
    done
    [[ -d "$P5_CACHE" ]] || p5_die "no tree at $P5_TREE: run p5.sh build first"
    # Held by the sandbox's PID 1 (fd 8) for its life; waits for a build's swap.
    exec 8>>"$P5_CACHE/.tree.lock"
    flock -s 8
    [[ -f "$P5_TREE/.p5-stamp" ]] || p5_die "no tree at $P5_TREE: run p5.sh build first"
    [[ "$(cat "$P5_TREE/.p5-stamp")" == "$(tree_stamp)" ]] || p5_die "the tree at $P5_TREE is stale: run p5.sh build"
    if [[ -d "$P5_DIR" ]] && sandbox_pid >/dev/null; then
        p5_die "a sandbox already runs in $P5_DIR"
    fi
    local uid
    uid="$(awk -F: -v u="$P5_USER" '$1 == u { print $3 }' "$P5_TREE/etc/passwd")"
    [[ -n "$uid" ]] || p5_die "no account $P5_USER in the tree"

    state_clean
    mkdir -p "$P5_DIR"/{upper,work,root,storage,share,logs}
    chmod 0755 "$P5_DIR" "$P5_DIR/share"
    chown "$uid:$uid" "$P5_DIR/storage"
    rm -f "$P5_DIR"/logs/*

    local cg2 own cg
    cg2="$(cgroup_v2_mount)"
    [[ -n "$cg2" ]] || p5_die "no cgroup2 hierarchy is mounted"
    own="$(sed -n 's/^0:://p' /proc/self/cgroup)"
    cg="$cg2${own%/}/marvik-p5.$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    mkdir "$cg"
    echo "$cg" >"$P5_DIR/cgroup"

    # Stage 2 runs as the namespace's PID 1 in the host's file system; setsid:
    # the caller's terminal signals must not reach it.
    # shellcheck disable=SC2016 # expanded by the inner shell
    P5_REGISTRY_USER="$P5_REGISTRY_USER" P5_REGISTRY_PASSWORD="$P5_REGISTRY_PASSWORD" \
        setsid bash -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' _ "$cg" \
        unshare --mount --cgroup --pid --fork --net --uts --ipc --propagation private \
        bash "$P5_SELF" __stage2 "$P5_DIR" "$P5_TREE" "$P5_USER" "$uid" "$registry" "${binds[@]}" \
        </dev/null >"$P5_DIR/logs/init.log" 2>&1 &
    local unshare_pid=$! pid="" deadline=$((SECONDS + P5_TIMEOUT))
    echo "$unshare_pid" >"$P5_DIR/unshare.pid"
    while ((SECONDS < deadline)); do
        if [[ -z "$pid" ]]; then
            pid="$(awk '{ print $1 }' "/proc/$unshare_pid/task/$unshare_pid/children" 2>/dev/null || true)"
            if [[ -n "$pid" ]]; then
                echo "$pid" >"$P5_DIR/pid"
                proc_start "$pid" >"$P5_DIR/pid.start"
            fi
        fi
        [[ -n "$pid" && -e "/proc/$pid/root/run/p5/ready" ]] && break
        if ! kill -0 "$unshare_pid" 2>/dev/null; then
            cat "$P5_DIR/logs/init.log" >&2
            cmd_stop "$P5_DIR" >/dev/null 2>&1 || true
            p5_die "the sandbox ended during setup (log above)"
        fi
        sleep 0.05
    done
    if [[ -z "$pid" || ! -e "/proc/$pid/root/run/p5/ready" ]]; then
        cat "$P5_DIR/logs/init.log" >&2
        cmd_stop "$P5_DIR" >/dev/null 2>&1 || true
        p5_die "the sandbox did not come up within $P5_TIMEOUT s"
    fi
    p5_log "sandbox up in $(elapsed "$started") s ($P5_DIR, pid $pid; $(cat "/proc/$pid/root/run/p5/ready"))"
}

# Leftovers of a sandbox in DIR that is not running (killed host, failed start).
state_clean() {
    [[ -d "$P5_DIR" ]] || return 0
    if grep -qF " $P5_DIR/" /proc/self/mountinfo; then
        p5_die "something is mounted below $P5_DIR: not removing it"
    fi
    local cg
    cg="$(cat "$P5_DIR/cgroup" 2>/dev/null || true)"
    [[ -z "$cg" ]] || cgroup_remove "$cg"
    local d
    for d in upper work root storage; do
        [[ -e "$P5_DIR/$d" ]] && rm -rf --one-file-system -- "${P5_DIR:?}/$d"
    done
    rm -f "$P5_DIR"/{pid,pid.start,unshare.pid,cgroup}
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
        rmdir "$d" 2>/dev/null || p5_log "warning: cannot remove cgroup $d"
    done < <(find "$cg" -depth -type d)
}

cmd_stop() {
    need_root
    [[ $# -eq 1 ]] || p5_die "usage: p5.sh stop DIR"
    state_load "$1"
    local started pid unshare_pid _
    started="$(now)"
    if pid="$(sandbox_pid)"; then
        # SIGKILL of a pid namespace's init ends every process in it; the
        # private mounts go with the last of them.
        kill -KILL "$pid" 2>/dev/null || true
        for _ in $(seq 1 200); do
            [[ "$(proc_start "$pid")" == "$(cat "$P5_DIR/pid.start")" ]] || break
            sleep 0.05
        done
    fi
    unshare_pid="$(cat "$P5_DIR/unshare.pid" 2>/dev/null || true)"
    if [[ -n "$unshare_pid" ]] && tr '\0' ' ' <"/proc/$unshare_pid/cmdline" 2>/dev/null | grep -q "__stage2 $P5_DIR "; then
        for _ in $(seq 1 100); do
            kill -0 "$unshare_pid" 2>/dev/null || break
            sleep 0.05
        done
    fi
    state_clean
    p5_log "stopped in $(elapsed "$started") s ($P5_DIR; logs and share kept in $P5_DIR)"
}

cmd_status() {
    [[ $# -eq 1 ]] || p5_die "usage: p5.sh status DIR"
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
    [[ $# -ge 1 ]] || p5_die "usage: p5.sh $as DIR [-C CWD] [-e K[=V]]... -- CMD..."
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
        *) p5_die "$as: unknown option $1 (the command follows --)" ;;
        esac
        shift
    done
    [[ "${1:-}" == -- && $# -ge 2 ]] || p5_die "$as: missing -- CMD..."
    shift
    pid="$(sandbox_pid)" || p5_die "no sandbox runs in $P5_DIR"
    cg="$(cat "$P5_DIR/cgroup")"
    local user uid gid home prefix=()
    if [[ "$as" == run ]]; then
        user="$P5_USER"
        read -r uid gid home < <(awk -F: -v u="$user" '$1 == u { print $3, $4, $6 }' "/proc/$pid/root/etc/passwd")
        [[ -n "$uid" ]] || p5_die "no account $user in the sandbox"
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
    exec bash -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' _ "$cg/$(cat "/proc/$pid/root/run/p5/session")" \
        nsenter -t "$pid" -m -C -n -p -u -i -r -w -- "${prefix[@]}" "$@"
}

# ---------------------------------------------------------------- inside

# Namespace PID 1, still in the host's file system: mounts, pivot_root.
stage2() {
    set -euo pipefail
    local dir="$1" tree="$2" user="$3" uid="$4" registry="$5" b src dst opt
    shift 5
    local root="$dir/root"
    mount -t overlay overlay -o "lowerdir=$tree,upperdir=$dir/upper,workdir=$dir/work" "$root"
    # Rootless overlay storage cannot sit on an overlay.
    mount --bind "$dir/storage" "$root/home/$user/.local/share/containers"
    mount --bind "$dir/share" "$root/p5/share"
    mount --bind "$dir/logs" "$root/p5/logs"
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
    install -m 0755 "$P5_SELF" "$root/usr/local/lib/p5/p5.sh"
    # A plain chroot breaks rootless Podman: pivot_root.
    mkdir -p "$root/.p5-oldroot"
    cd "$root"
    pivot_root . .p5-oldroot
    cd /
    umount -l /.p5-oldroot
    rmdir /.p5-oldroot
    # Rootless Podman wants "/" shared (within this namespace only).
    mount --make-rshared /
    exec /usr/local/lib/p5/systemd /usr/local/lib/p5/p5.sh __init "$user" "$uid" "$registry"
}

as_account() {
    setpriv --reuid="$P5_IUID" --regid="$P5_IGID" --init-groups \
        env -i HOME="$P5_IHOME" USER="$P5_IUSER" LOGNAME="$P5_IUSER" SHELL=/bin/bash \
        PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR="/run/user/$P5_IUID" LANG=C.UTF-8 "$@"
}

# Waits until CMD succeeds; fails after P5_TIMEOUT seconds or when PID ends.
wait_for() {
    local what="$1" pid="$2" end=$((SECONDS + P5_TIMEOUT))
    shift 2
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < end)) || p5_die "$what did not come up within $P5_TIMEOUT s"
        [[ -z "$pid" ]] || kill -0 "$pid" 2>/dev/null || p5_die "$what ended during setup"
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

# Namespace PID 1 after pivot_root, a bash named systemd.
init() {
    set -euo pipefail
    local t0 t
    t0="$(now)"
    P5_IUSER="$1" P5_IUID="$2"
    local registry="$3"
    P5_IGID="$(id -g "$P5_IUSER")"
    P5_IHOME="$(getent passwd "$P5_IUSER" | cut -d: -f6)"
    mkdir -p /sys/fs/cgroup/init.scope
    echo $$ >/sys/fs/cgroup/init.scope/cgroup.procs
    hostname p5-sandbox
    # pasta copies the addresses and routes of an interface with a default route.
    ip link set lo up
    ip link add p5host type veth peer name p5peer
    ip addr add 10.199.0.2/24 dev p5host
    ip addr add 10.199.0.1/24 dev p5peer
    ip link set p5host up
    ip link set p5peer up
    ip route add default via 10.199.0.1 dev p5host
    [[ -s /etc/machine-id ]] || head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >/etc/machine-id
    echo >>/etc/machine-id
    mkdir -p /run/systemd/system /run/lock /run/p5 /run/user
    install -d -o "$P5_IUID" -g "$P5_IGID" -m 0700 "/run/user/$P5_IUID"

    # Podman logs to journald only when the account can read the journal.
    in_cgroup system.slice/systemd-journald.service /usr/lib/systemd/systemd-journald \
        </dev/null >/p5/logs/journald.log 2>&1
    local journald=$!
    wait_for journald "$journald" test -S /run/systemd/journal/socket
    systemd-tmpfiles --create --prefix /var/log/journal --prefix /run/log/journal
    journalctl --flush
    t="$(elapsed "$t0")"

    # Where logind would put it: pod slices clash with a manager elsewhere.
    local cg=/sys/fs/cgroup/user.slice/user-$P5_IUID.slice/user@$P5_IUID.service f
    mkdir -p "$cg"
    chown "$P5_IUID:$P5_IGID" "$cg"
    for f in cgroup.procs cgroup.threads cgroup.subtree_control; do
        chown "$P5_IUID:$P5_IGID" "$cg/$f"
    done
    in_cgroup "${cg#/sys/fs/cgroup/}" setpriv --reuid="$P5_IUID" --regid="$P5_IGID" --init-groups \
        env -i HOME="$P5_IHOME" USER="$P5_IUSER" LOGNAME="$P5_IUSER" SHELL=/bin/bash \
        PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR="/run/user/$P5_IUID" LANG=C.UTF-8 \
        SYSTEMD_LOG_TARGET=console /usr/lib/systemd/systemd --user \
        </dev/null >/p5/logs/manager.log 2>&1
    local manager=$!
    wait_for "the user manager" "$manager" as_account systemctl --user show -p Version
    # The user bus comes up through dbus.socket; Podman's systemd cgroup
    # manager needs it.
    wait_for "the user bus" "$manager" as_account systemctl --user is-active dbus.socket
    wait_for "the user bus" "$manager" test -S "/run/user/$P5_IUID/bus"
    t="journald $t s, manager $(elapsed "$t0") s"
    # Entered commands run here, as a logind session would. The account owns
    # the common ancestor of this scope and the manager's cgroup: without a
    # system manager to ask, the user manager moves a process into a new scope
    # (podman run's and crun's transient scopes) only then.
    local session=user.slice/user-$P5_IUID.slice/session-p5.scope
    mkdir -p "/sys/fs/cgroup/$session"
    for f in "${session%/*}" "${session%/*}/cgroup.procs" "$session" "$session/cgroup.procs"; do
        chown "$P5_IUID:$P5_IGID" "/sys/fs/cgroup/$f"
    done
    echo "$session" >/run/p5/session

    if [[ "$registry" == 1 ]]; then
        local rdir=/var/lib/p5-registry
        mkdir -p "$rdir/data"
        # The password through stdin, never on a command line.
        printf '%s\n' "$P5_REGISTRY_PASSWORD" | htpasswd -iBn "$P5_REGISTRY_USER" >"$rdir/htpasswd" 2>/dev/null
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
    realm: p5-sandbox
    path: $rdir/htpasswd
EOF
        in_cgroup system.slice/docker-registry.service docker-registry serve "$rdir/config.yml" \
            </dev/null >/p5/logs/registry.log 2>&1
        local reg=$!
        # 401: up, and asking for the login.
        wait_for "the registry" "$reg" registry_up
        t="$t, registry $(elapsed "$t0") s"
    fi
    unset P5_REGISTRY_PASSWORD
    echo "$t" >/run/p5/ready
    p5_log "ready: $t"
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
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$P5_SELF" >&2
    exit 2
    ;;
esac
