# shellcheck shell=bash
# Host side of the end-to-end tier: prepares this machine (packages, the
# service account, its Podman configuration, a test image, a local registry
# with a login) and runs commands inside throw-away namespaces that hold a
# real `systemd --user` manager of the account with the Quadlet generator.
#
# Sourced by run.sh (as root). Everything it sets up for the tests is passed
# on in E2E_* environment variables, which helpers.bash reads.
#
# Host preparation (idempotent, kept between runs):
#   host_check            fails unless root, cgroup2 mounted, tools present
#   host_install_packages apt-get install of what the tier needs
#   host_prepare          account, device modes, account configuration,
#                         image tarball, `podman secret exists` shim
# Per run:
#   run_dir_create        temp folder E2E_TMP (unit log, registry data, copies)
#   marvik_bin_stage      copies MARVIK_BIN where the account can run it
#   registry_start / registry_stop   local registry on E2E_REGISTRY with a login
#   sandbox_run CMD...    runs CMD (as root) inside the namespaces with the
#                         manager up; tears everything down afterwards
#   run_dir_remove        removes E2E_TMP
# Inside the sandbox (sandbox_run's CMD, e.g. run.sh --exec SCRIPT that sources
# this file):
#   sandbox_as_user CMD...  runs CMD as the account with a clean environment
#                           (HOME USER PATH XDG_RUNTIME_DIR; the podman shim first)

E2E_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
E2E_REPO_ROOT="$(cd "$E2E_DIR/../.." && pwd)"
export E2E_DIR E2E_REPO_ROOT
export E2E_LIB_QUADLET="$E2E_REPO_ROOT/tests/lib/quadlet.sh"
export E2E_USER="${E2E_USER:-containeruser}"
export E2E_CACHE="${E2E_CACHE:-/var/cache/marvik-tests/e2e}"
export E2E_SHIM_DIR="$E2E_CACHE/bin"
export E2E_IMAGE="localhost/busybox:latest"
export E2E_REGISTRY="127.0.0.1:5000"
export E2E_REGISTRY_USER="testuser"
export E2E_REGISTRY_PASSWORD="testpass"
export E2E_REGISTRY_IMAGE="$E2E_REGISTRY/e2e/busybox:latest"

# STOPSIGNAL SIGKILL: busybox as PID 1 ignores SIGTERM, so every stop would wait 10 s.
E2E_IMAGE_CHANGES=('CMD ["/bin/sh"]' 'STOPSIGNAL SIGKILL' 'ENV PATH=/bin')
# catatonit: podman pod create builds its pause image from it, and Podman only
# recommends it. python3: the pseudo-terminal driver for typed secrets.
E2E_PACKAGES=(podman catatonit conmon uidmap slirp4netns fuse-overlayfs runc crun busybox-static lsof
    docker-registry apache2-utils curl systemd dbus-user-session bats bats-support bats-assert bats-file util-linux
    bsdutils mount passwd python3 tar coreutils)
# What the tier runs, each with the package that brings it.
E2E_PROGRAMS=(podman:podman catatonit:catatonit conmon:conmon newuidmap:uidmap slirp4netns:slirp4netns
    fuse-overlayfs:fuse-overlayfs runc:runc crun:crun busybox:busybox-static lsof:lsof
    docker-registry:docker-registry htpasswd:apache2-utils curl:curl systemctl:systemd bats:bats
    setpriv:util-linux unshare:util-linux findmnt:util-linux flock:util-linux script:bsdutils
    mount:mount useradd:passwd python3:python3 tar:tar sha256sum:coreutils)

e2e_log() { printf 'e2e: %s\n' "$*" >&2; }

# The tier must never pass when it could not run.
e2e_die() {
    printf 'e2e: cannot run: %s\n' "$*" >&2
    exit 1
}

host_check() {
    [[ $EUID -eq 0 ]] || e2e_die "must run as root (namespaces, cgroup delegation, apt)"
    local tool
    for tool in unshare:util-linux setpriv:util-linux findmnt:util-linux flock:util-linux mount:mount; do
        command -v "${tool%%:*}" >/dev/null || e2e_die "'${tool%%:*}' is missing (Debian package ${tool#*:})"
    done
    E2E_CG2_MOUNT="$(findmnt -n -o TARGET -t cgroup2 | head -n 1)"
    [[ -n "$E2E_CG2_MOUNT" ]] || e2e_die "no cgroup2 hierarchy is mounted (needed for the user manager and crun)"
    export E2E_CG2_MOUNT
    local own
    own="$(sed -n 's/^0:://p' /proc/self/cgroup)"
    [[ -n "$own" ]] || e2e_die "this process has no cgroup2 membership in /proc/self/cgroup"
    export E2E_CGROUP="${E2E_CG2_MOUNT}${own%/}/marvik-e2e"
}

host_install_packages() {
    local d
    # shellcheck source=tests/lib/apt.sh
    source "$E2E_REPO_ROOT/tests/lib/apt.sh"
    apt_ensure "${E2E_PACKAGES[@]}" || e2e_die "cannot install ${E2E_PACKAGES[*]}"
    require_programs "${E2E_PROGRAMS[@]}" || e2e_die "programs are missing after installation"
    [[ -x /lib/systemd/systemd ]] || e2e_die "/lib/systemd/systemd is missing (Debian package systemd)"
    for d in bats-support bats-assert bats-file; do
        [[ -f /usr/lib/bats/$d/load.bash ]] || e2e_die "/usr/lib/bats/$d is missing (Debian package $d)"
    done
}

# Account data for the rest of the run.
account_load() {
    E2E_UID="$(id -u "$E2E_USER")"
    E2E_GID="$(id -g "$E2E_USER")"
    E2E_HOME="$(getent passwd "$E2E_USER" | cut -d: -f6)"
    export E2E_UID E2E_GID E2E_HOME
    export E2E_RUNTIME_DIR="/run/user/$E2E_UID"
    export E2E_QUADLET_ROOT="/etc/containers/systemd/users/$E2E_UID"
    export E2E_PATH="$E2E_SHIM_DIR:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"
}

# Writes FILE (stdin) owned by the account, creating its folders as the account's.
account_file() {
    local file="$1" dir
    dir="$(dirname "$file")"
    install -d -o "$E2E_UID" -g "$E2E_GID" -m 0755 "$dir"
    cat >"$file"
    chown "$E2E_UID:$E2E_GID" "$file"
    chmod 0644 "$file"
}

host_prepare() {
    if ! id "$E2E_USER" >/dev/null 2>&1; then
        e2e_log "creating account $E2E_USER"
        useradd -m -s /bin/bash "$E2E_USER" || e2e_die "useradd $E2E_USER failed"
    fi
    account_load
    if ! grep -q "^$E2E_USER:" /etc/subuid || ! grep -q "^$E2E_USER:" /etc/subgid; then
        e2e_die "$E2E_USER has no /etc/subuid or /etc/subgid range"
    fi
    # slirp4netns and fuse need them and they are root-only here.
    chmod 0666 /dev/net/tun /dev/fuse || e2e_die "cannot open up /dev/net/tun and /dev/fuse"

    local conf="$E2E_HOME/.config/containers"
    install -d -o "$E2E_UID" -g "$E2E_GID" -m 0755 "$E2E_HOME/.config"
    # Auto-detection picks vfs, which is slow and large.
    account_file "$conf/storage.conf" <<'EOF'
[storage]
driver = "overlay"
EOF
    # No journald in the sandbox.
    account_file "$conf/containers.conf" <<'EOF'
[containers]
log_driver = "k8s-file"

[engine]
events_logger = "file"
EOF
    account_file "$conf/registries.conf" <<EOF
unqualified-search-registries = ["$E2E_REGISTRY"]

[[registry]]
location = "$E2E_REGISTRY"
insecure = true

[[registry]]
location = "localhost:5000"
insecure = true
EOF
    image_tar_build
    shim_install
}

# A busybox root file system (with httpd) as a tarball; the account imports it
# as E2E_IMAGE inside the sandbox. Built reproducibly so that its digest tells
# whether the imported image is current.
image_tar_build() {
    local tar="$E2E_CACHE/busybox-rootfs.tar" root applet
    install -d -m 0755 "$E2E_CACHE"
    # Bump when the file system below changes.
    local version=2
    if [[ ! -s "$tar" || /bin/busybox -nt "$tar" || "$(cat "$tar.version" 2>/dev/null)" != "$version" ]]; then
        [[ -x /bin/busybox ]] || e2e_die "/bin/busybox (busybox-static) is missing"
        root="$(mktemp -d)"
        mkdir -p "$root"/{bin,etc,www,tmp,proc,sys,dev,run,root}
        chmod 1777 "$root/tmp"
        cp /bin/busybox "$root/bin/busybox"
        for applet in $("$root/bin/busybox" --list); do
            [[ "$applet" == busybox ]] || ln -sf busybox "$root/bin/$applet"
        done
        printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n' >"$root/etc/passwd"
        printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
        printf 'marvik-e2e\n' >"$root/www/index.html"
        # busybox has no printenv applet.
        cat >"$root/bin/printenv" <<'EOF'
#!/bin/sh
[ "$#" -eq 0 ] && exec env
rc=0
for name in "$@"; do
    case "$name" in *[!A-Za-z0-9_]* | [0-9]* | '') rc=1; continue ;; esac
    if eval "[ -n \"\${$name+set}\" ]"; then eval "printf '%s\n' \"\$$name\""; else rc=1; fi
done
exit "$rc"
EOF
        chmod 0755 "$root/bin/printenv"
        tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$root" -cf "$tar.new" .
        rm -rf "$root"
        chmod 0644 "$tar.new"
        mv "$tar.new" "$tar"
        echo "$version" >"$tar.version"
    fi
    E2E_IMAGE_TAR="$tar"
    E2E_IMAGE_ID="$({ sha256sum <"$tar"; printf '%s\n' "${E2E_IMAGE_CHANGES[@]}"; } | sha256sum | cut -c1-16)"
    export E2E_IMAGE_TAR E2E_IMAGE_ID
}

# Podman 4.3 lacks `podman secret exists`; `secret inspect` answers the same
# question. The shim handles only that subcommand and hands everything else on.
shim_install() {
    install -d -m 0755 "$E2E_SHIM_DIR"
    if /usr/bin/podman secret --help 2>/dev/null | grep -qE '^[[:space:]]+exists[[:space:]]'; then
        rm -f "$E2E_SHIM_DIR/podman"
        return 0
    fi
    cat >"$E2E_SHIM_DIR/podman.new" <<'EOF'
#!/bin/sh
# Stand-in for `podman secret exists NAME`, missing from this Podman.
if [ "$#" -eq 3 ] && [ "$1" = secret ] && [ "$2" = exists ]; then
    exec /usr/bin/podman secret inspect -- "$3" >/dev/null 2>&1
fi
exec /usr/bin/podman "$@"
EOF
    chmod 0755 "$E2E_SHIM_DIR/podman.new"
    mv "$E2E_SHIM_DIR/podman.new" "$E2E_SHIM_DIR/podman"
}

run_dir_create() {
    # Called under run.sh's lock: any earlier run folder is a leftover of a
    # run that was killed hard.
    local old
    for old in /tmp/marvik-e2e.??????; do
        [[ -d "$old" && ! -L "$old" ]] && rm -rf -- "$old"
    done
    E2E_TMP="$(mktemp -d /tmp/marvik-e2e.XXXXXX)"
    chmod 0755 "$E2E_TMP"
    export E2E_TMP
    export E2E_UNIT_LOG="$E2E_TMP/units.log"
    export E2E_MANAGER_LOG="$E2E_TMP/manager.log"
    install -o "$E2E_UID" -g "$E2E_GID" -m 0644 /dev/null "$E2E_UNIT_LOG"
    install -d -o "$E2E_UID" -g "$E2E_GID" -m 0755 "$E2E_TMP/work"
}

run_dir_remove() {
    [[ -n "${E2E_TMP:-}" && -d "$E2E_TMP" ]] && rm -rf -- "$E2E_TMP"
    return 0
}

# The account must be able to run the binary wherever the checkout lies.
marvik_bin_stage() {
    local src="${MARVIK_BIN:-build/e2e/marvik}"
    [[ "$src" == /* ]] || src="$E2E_REPO_ROOT/$src"
    export E2E_MARVIK_SOURCE="$src"
    if [[ -f "$src" ]]; then
        install -D -m 0755 "$src" "$E2E_TMP/bin/marvik"
        export MARVIK_BIN="$E2E_TMP/bin/marvik"
    elif [[ -n "${MARVIK_BIN:-}" ]]; then
        e2e_die "MARVIK_BIN names no file: $src"
    else
        e2e_log "note: no marvik binary at $src; tests that run it will fail"
        export MARVIK_BIN="$src"
    fi
}

registry_start() {
    local dir="$E2E_TMP/registry" _ pidfile="$E2E_CACHE/registry.pid" old
    # A run killed hard leaves its registry behind.
    old="$(cat "$pidfile" 2>/dev/null || true)"
    if [[ -n "$old" ]] && tr '\0' ' ' <"/proc/$old/cmdline" 2>/dev/null | grep -q 'docker-registry serve'; then
        kill "$old" 2>/dev/null || true
        for _ in $(seq 1 50); do
            kill -0 "$old" 2>/dev/null || break
            sleep 0.1
        done
    fi
    rm -f "$pidfile"
    if curl -s -o /dev/null --max-time 2 "http://$E2E_REGISTRY/v2/"; then
        e2e_die "something already listens on $E2E_REGISTRY"
    fi
    command -v docker-registry >/dev/null || e2e_die "docker-registry is missing"
    mkdir -p "$dir/data"
    htpasswd -Bbn "$E2E_REGISTRY_USER" "$E2E_REGISTRY_PASSWORD" >"$dir/htpasswd" 2>/dev/null ||
        e2e_die "htpasswd failed"
    cat >"$dir/config.yml" <<EOF
version: 0.1
log:
  level: warn
storage:
  filesystem:
    rootdirectory: $dir/data
  delete:
    enabled: true
http:
  addr: $E2E_REGISTRY
  secret: $(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
auth:
  htpasswd:
    realm: marvik-e2e
    path: $dir/htpasswd
EOF
    # Without run.sh's lock (fd 8): a registry orphaned by a killed run must
    # not block the next one.
    docker-registry serve "$dir/config.yml" >"$dir/registry.log" 2>&1 8>&- &
    E2E_REGISTRY_PID=$!
    echo "$E2E_REGISTRY_PID" >"$pidfile"
    # Bounded generously: a loaded machine may take long to start it.
    local end=$((SECONDS + 120))
    while ((SECONDS < end)); do
        # 401: up, and asking for the login.
        if [[ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "http://$E2E_REGISTRY/v2/")" == 401 ]]; then
            return 0
        fi
        kill -0 "$E2E_REGISTRY_PID" 2>/dev/null || break
        sleep 0.1
    done
    cat "$dir/registry.log" >&2
    e2e_die "the local registry did not come up on $E2E_REGISTRY (it ended, or 120 s passed)"
}

registry_stop() {
    [[ -n "${E2E_REGISTRY_PID:-}" ]] || return 0
    kill "$E2E_REGISTRY_PID" 2>/dev/null || true
    wait "$E2E_REGISTRY_PID" 2>/dev/null || true
    rm -f "$E2E_CACHE/registry.pid"
    E2E_REGISTRY_PID=
}

# Kills every process in cgroup DIR and below, then removes the folders.
cgroup_remove_tree() {
    local dir="$1" _ d
    [[ -d "$dir" ]] || return 0
    if [[ -w "$dir/cgroup.kill" ]]; then
        echo 1 >"$dir/cgroup.kill" 2>/dev/null || true
    else
        local pid
        while IFS= read -r d; do
            while IFS= read -r pid; do kill -9 "$pid" 2>/dev/null || true; done <"$d/cgroup.procs"
        done < <(find "$dir" -type d)
    fi
    for _ in $(seq 1 100); do
        grep -q '^populated 0' "$dir/cgroup.events" 2>/dev/null && break
        sleep 0.1
    done
    while IFS= read -r d; do
        rmdir "$d" 2>/dev/null || e2e_log "warning: cannot remove cgroup $d"
    done < <(find "$dir" -depth -type d)
}

# The account may create and manage cgroups below a delegated one.
cgroup_delegate() {
    local dir="$1" f
    mkdir -p "$dir"
    chown "$E2E_UID:$E2E_GID" "$dir"
    for f in cgroup.procs cgroup.threads cgroup.subtree_control; do
        [[ -e "$dir/$f" ]] && chown "$E2E_UID:$E2E_GID" "$dir/$f"
    done
    return 0
}

# Runs CMD inside a private mount and cgroup namespace whose cgroup root is a
# delegated cgroup, with a running user manager. Exit status is CMD's.
sandbox_run() {
    # Leftovers of an aborted run.
    cgroup_remove_tree "$E2E_CGROUP"
    cgroup_delegate "$E2E_CGROUP"
    local made_run_systemd=0 status=0
    if [[ ! -e /run/systemd ]]; then
        mkdir /run/systemd
        made_run_systemd=1
    fi
    mkdir -p "$E2E_RUNTIME_DIR"
    export E2E_QUADLET_BIN
    E2E_QUADLET_BIN="$("$E2E_LIB_QUADLET" path)" || e2e_die "the Quadlet generator is not available"
    # In the background so that a signal to the caller is handled at once;
    # whatever is left in the cgroup is killed below either way.
    # shellcheck disable=SC2016 # expanded by the inner shell
    bash -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' _ "$E2E_CGROUP" \
        unshare --mount --cgroup --propagation private \
        bash -c 'set -euo pipefail; source "$1"; shift; sandbox_inner "$@"' _ "$E2E_DIR/host.sh" "$@" 0<&0 8>&- &
    wait $! || status=$?
    cgroup_remove_tree "$E2E_CGROUP"
    [[ $made_run_systemd -eq 1 ]] && rmdir /run/systemd 2>/dev/null
    return "$status"
}

# Runs as the account with a clean environment.
sandbox_as_user() {
    setpriv --reuid="$E2E_UID" --regid="$E2E_GID" --init-groups \
        env -i HOME="$E2E_HOME" USER="$E2E_USER" LOGNAME="$E2E_USER" SHELL=/bin/bash \
        PATH="$E2E_PATH" XDG_RUNTIME_DIR="$E2E_RUNTIME_DIR" LANG=C.UTF-8 "$@"
}

sandbox_inner() {
    trap sandbox_teardown EXIT
    mount --make-rshared /
    # Only cgroup2, rooted at the delegated cgroup: a pure v2 view.
    mount -t cgroup2 cgroup2 /sys/fs/cgroup
    cgroup_delegate /sys/fs/cgroup/manager

    # Private copy of /etc/containers: unit files written by tests vanish with it.
    local etc_copy
    etc_copy="$(mktemp -d)"
    cp -a /etc/containers/. "$etc_copy/"
    mount -t tmpfs -o mode=0755 tmpfs /etc/containers
    cp -a "$etc_copy/." /etc/containers/
    rm -rf "$etc_copy"
    install -d -m 0755 /etc/containers/systemd /etc/containers/systemd/users
    install -d -o "$E2E_UID" -g "$E2E_GID" -m 0700 "$E2E_QUADLET_ROOT"

    mount -t tmpfs -o "mode=0700,uid=$E2E_UID,gid=$E2E_GID" tmpfs "$E2E_RUNTIME_DIR"
    # systemd --user starts only when /run/systemd/system exists.
    mount -t tmpfs -o mode=0755 tmpfs /run/systemd
    mkdir /run/systemd/system /run/systemd/user-generators
    ln -s "$E2E_QUADLET_BIN" /run/systemd/user-generators/podman-user-generator

    # No journald: unit output goes to one file.
    sandbox_as_user mkdir -p "$E2E_RUNTIME_DIR/systemd/user/service.d"
    sandbox_as_user tee "$E2E_RUNTIME_DIR/systemd/user/service.d/10-log.conf" >/dev/null <<EOF
[Service]
StandardOutput=append:$E2E_UNIT_LOG
StandardError=append:$E2E_UNIT_LOG
EOF
    manager_start
    user_image_prepare
    export E2E_SANDBOX=1
    local status=0
    "$@" || status=$?
    return "$status"
}

manager_start() {
    # shellcheck disable=SC2016 # expanded by the inner shell
    bash -c 'echo $$ >/sys/fs/cgroup/manager/cgroup.procs && exec "$@"' _ \
        setpriv --reuid="$E2E_UID" --regid="$E2E_GID" --init-groups \
        env -i HOME="$E2E_HOME" USER="$E2E_USER" LOGNAME="$E2E_USER" SHELL=/bin/bash \
        PATH="$E2E_PATH" XDG_RUNTIME_DIR="$E2E_RUNTIME_DIR" LANG=C.UTF-8 \
        SYSTEMD_LOG_TARGET=console /lib/systemd/systemd --user \
        </dev/null >"$E2E_MANAGER_LOG" 2>&1 &
    E2E_MANAGER_PID=$!
    # Bounded generously: a loaded machine may take long to start it.
    local end=$((SECONDS + 120))
    while ((SECONDS < end)); do
        if sandbox_as_user systemctl --user show -p Version >/dev/null 2>&1; then
            export E2E_MANAGER_PID
            return 0
        fi
        kill -0 "$E2E_MANAGER_PID" 2>/dev/null || break
        sleep 0.05
    done
    cat "$E2E_MANAGER_LOG" >&2
    e2e_die "systemd --user did not come up (it ended, or 120 s passed)"
}

# Imports the test image when it is missing or stale, and seeds the registry.
user_image_prepare() {
    local have
    have="$(sandbox_as_user podman image inspect --format '{{index .Labels "marvik.e2e.rootfs"}}' \
        "$E2E_IMAGE" 2>/dev/null || true)"
    if [[ "$have" != "$E2E_IMAGE_ID" ]]; then
        sandbox_as_user podman rmi -f "$E2E_IMAGE" >/dev/null 2>&1 || true
        local changes=() c
        for c in "${E2E_IMAGE_CHANGES[@]}" "LABEL marvik.e2e.rootfs=$E2E_IMAGE_ID"; do
            changes+=(--change "$c")
        done
        sandbox_as_user podman import -q "${changes[@]}" "$E2E_IMAGE_TAR" "$E2E_IMAGE" >/dev/null ||
            e2e_die "podman import of $E2E_IMAGE failed"
    fi
    sandbox_as_user podman tag "$E2E_IMAGE" "$E2E_REGISTRY_IMAGE"
    printf '%s' "$E2E_REGISTRY_PASSWORD" |
        sandbox_as_user podman login -u "$E2E_REGISTRY_USER" --password-stdin "$E2E_REGISTRY" >/dev/null ||
        e2e_die "podman login to $E2E_REGISTRY failed"
    sandbox_as_user podman push -q "$E2E_REGISTRY_IMAGE" >/dev/null || e2e_die "podman push $E2E_REGISTRY_IMAGE failed"
    sandbox_as_user podman logout "$E2E_REGISTRY" >/dev/null
    sandbox_as_user podman rmi "$E2E_REGISTRY_IMAGE" >/dev/null
}

sandbox_teardown() {
    local status=$? _
    if [[ -n "${E2E_MANAGER_PID:-}" ]]; then
        # The manager stops its services on SIGTERM; what it has not stopped
        # after a while is killed with the cgroup below.
        kill -TERM "$E2E_MANAGER_PID" 2>/dev/null || true
        for _ in $(seq 1 50); do
            kill -0 "$E2E_MANAGER_PID" 2>/dev/null || break
            sleep 0.1
        done
    fi
    [[ -e /sys/fs/cgroup/manager/cgroup.kill ]] && echo 1 >/sys/fs/cgroup/manager/cgroup.kill 2>/dev/null
    sandbox_as_user podman rm -af -t 0 >/dev/null 2>&1 || true
    sandbox_as_user podman pod rm -af >/dev/null 2>&1 || true
    local pause="$E2E_RUNTIME_DIR/libpod/tmp/pause.pid"
    [[ -s "$pause" ]] && kill -9 "$(cat "$pause")" 2>/dev/null
    wait 2>/dev/null || true
    return "$status"
}
