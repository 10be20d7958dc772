# shellcheck shell=bash
# Inside the sandbox of tests/lib/sandbox.sh (Podman 5 with its own generator,
# systemd --user, journald, a registry with a login): prepares the account for
# the end-to-end tests and runs a command there. tests/e2e/run.sh starts it as
# root; everything it sets up is passed on in E2E_* variables, which
# helpers.bash reads. The accounts named in E2E_ACCOUNTS (made by the
# sandbox's --accounts) are prepared as the main one is, at the same time:
# registries.conf, the test image, their own unit log
# ($E2E_TMP/units-NAME.log); only the main account seeds the registry.
#
#   bash inside.sh CMD...   prepare, then run CMD (as root); the status is CMD's
#
# Sourced (tools/demo-inside.sh under run.sh --exec), it gives
#   sandbox_as_user CMD...  CMD as the account with a clean environment
#                           (HOME USER PATH XDG_RUNTIME_DIR)

E2E_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
E2E_REPO_ROOT="$(cd "$E2E_DIR/../.." && pwd)"
export E2E_DIR E2E_REPO_ROOT
export E2E_USER="${E2E_USER:-containeruser}"
export E2E_IMAGE="localhost/busybox:latest"
export E2E_REGISTRY="127.0.0.1:5000"
export E2E_REGISTRY_USER="${E2E_REGISTRY_USER:-testuser}"
export E2E_REGISTRY_PASSWORD="${E2E_REGISTRY_PASSWORD:-testpass}"
export E2E_REGISTRY_IMAGE="$E2E_REGISTRY/e2e/busybox:latest"

# STOPSIGNAL SIGKILL: busybox as PID 1 ignores SIGTERM, so every stop would wait 10 s.
E2E_IMAGE_CHANGES=('CMD ["/bin/sh"]' 'STOPSIGNAL SIGKILL' 'ENV PATH=/bin')

e2e_log() { printf 'e2e: %s\n' "$*" >&2; }

# The tier must never pass when it could not run.
e2e_die() {
    printf 'e2e: cannot run: %s\n' "$*" >&2
    exit 1
}

# Account data for the rest of the run.
account_load() {
    E2E_UID="$(id -u "$E2E_USER")"
    E2E_GID="$(id -g "$E2E_USER")"
    E2E_HOME="$(getent passwd "$E2E_USER" | cut -d: -f6)"
    export E2E_UID E2E_GID E2E_HOME
    export E2E_RUNTIME_DIR="/run/user/$E2E_UID"
    export E2E_QUADLET_ROOT="/etc/containers/systemd/users/$E2E_UID"
    export E2E_PATH="/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"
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

# A busybox root file system (with httpd) as a tarball; the account imports it
# as E2E_IMAGE. Built reproducibly so that its digest tells whether an
# imported image is current.
image_tar_build() {
    local tar="$E2E_TMP/busybox-rootfs.tar" root applet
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
    E2E_IMAGE_TAR="$tar"
    E2E_IMAGE_ID="$({ sha256sum <"$tar"; printf '%s\n' "${E2E_IMAGE_CHANGES[@]}"; } | sha256sum | cut -c1-16)"
    export E2E_IMAGE_TAR E2E_IMAGE_ID
}

# /tmp is the sandbox's own and vanishes with it.
run_dir_create() {
    E2E_TMP="$(mktemp -d /tmp/marvik-e2e.XXXXXX)"
    chmod 0755 "$E2E_TMP"
    export E2E_TMP
    export E2E_UNIT_LOG="$E2E_TMP/units.log"
    # The sandbox's PID 1 started the manager with its messages there.
    export E2E_MANAGER_LOG=/sandbox/logs/manager.log
    install -o "$E2E_UID" -g "$E2E_GID" -m 0644 /dev/null "$E2E_UNIT_LOG"
    install -d -o "$E2E_UID" -g "$E2E_GID" -m 0755 "$E2E_TMP/work"
}

# The account must be able to run the binary wherever the checkout lies.
marvik_bin_stage() {
    local src="${MARVIK_BIN:-build/e2e/marvik}"
    [[ "$src" == /* ]] || src="$E2E_REPO_ROOT/$src"
    export E2E_MARVIK_SOURCE="${E2E_MARVIK_SOURCE:-$src}"
    if [[ -f "$src" ]]; then
        install -D -m 0755 "$src" "$E2E_TMP/bin/marvik"
        export MARVIK_BIN="$E2E_TMP/bin/marvik"
    elif [[ -n "${MARVIK_BIN:-}" ]]; then
        e2e_die "MARVIK_BIN names no file: $src"
    else
        e2e_log "note: no marvik binary at $E2E_MARVIK_SOURCE; tests that run it will fail"
        export MARVIK_BIN="$src"
    fi
}

# Imports the test image for the account when it is missing or stale.
user_image_import() {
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
}

# The test image, and the registry seeded with it.
user_image_prepare() {
    user_image_import
    sandbox_as_user podman tag "$E2E_IMAGE" "$E2E_REGISTRY_IMAGE"
    printf '%s' "$E2E_REGISTRY_PASSWORD" |
        sandbox_as_user podman login -u "$E2E_REGISTRY_USER" --password-stdin "$E2E_REGISTRY" >/dev/null ||
        e2e_die "podman login to $E2E_REGISTRY failed"
    sandbox_as_user podman push -q "$E2E_REGISTRY_IMAGE" >/dev/null || e2e_die "podman push $E2E_REGISTRY_IMAGE failed"
    sandbox_as_user podman logout "$E2E_REGISTRY" >/dev/null
    sandbox_as_user podman rmi "$E2E_REGISTRY_IMAGE" >/dev/null
}

# Runs as the account with a clean environment.
sandbox_as_user() {
    setpriv --reuid="$E2E_UID" --regid="$E2E_GID" --init-groups \
        env -i HOME="$E2E_HOME" USER="$E2E_USER" LOGNAME="$E2E_USER" SHELL=/bin/bash \
        PATH="$E2E_PATH" XDG_RUNTIME_DIR="$E2E_RUNTIME_DIR" LANG=C.UTF-8 "$@"
}

# The account's configuration: Podman 5's own defaults (systemd cgroups,
# journald, pasta, overlay) are what is tested; only the registry is added.
account_prepare() {
    account_file "$E2E_HOME/.config/containers/registries.conf" <<EOF
unqualified-search-registries = ["$E2E_REGISTRY"]

[[registry]]
location = "$E2E_REGISTRY"
insecure = true

[[registry]]
location = "localhost:5000"
insecure = true
EOF
    # Unit output also into one file, which a failed test prints.
    sandbox_as_user mkdir -p "$E2E_RUNTIME_DIR/systemd/user/service.d"
    sandbox_as_user tee "$E2E_RUNTIME_DIR/systemd/user/service.d/10-log.conf" >/dev/null <<EOF
[Service]
StandardOutput=append:$E2E_UNIT_LOG
StandardError=append:$E2E_UNIT_LOG
EOF
    # The manager reads the drop-in only on a reload.
    sandbox_as_user systemctl --user daemon-reload || e2e_die "systemctl --user daemon-reload failed"
}

# Another account NAME, in a subshell of its own: the account's variables
# replace the main one's there, and its commands run in its session scope (as
# its own manager needs them to).
other_account_prepare() {
    E2E_USER="$1"
    account_load
    echo "$BASHPID" >"/sys/fs/cgroup/user.slice/user-$E2E_UID.slice/session-sandbox.scope/cgroup.procs" ||
        e2e_die "no session scope for $E2E_USER"
    E2E_UNIT_LOG="$E2E_TMP/units-$E2E_USER.log"
    install -o "$E2E_UID" -g "$E2E_GID" -m 0644 /dev/null "$E2E_UNIT_LOG"
    account_prepare
    user_image_import
}

# Prepares every account of E2E_ACCOUNTS, all at once.
other_accounts_prepare() {
    local name pids=() failed=0 pid
    for name in $E2E_ACCOUNTS; do
        id -u "$name" >/dev/null 2>&1 || e2e_die "no account $name in the sandbox (E2E_ACCOUNTS)"
        (other_account_prepare "$name") &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
    [[ $failed -eq 0 ]] || e2e_die "preparing the accounts $E2E_ACCOUNTS failed"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    set -euo pipefail
    [[ $# -gt 0 ]] || e2e_die "usage: inside.sh CMD..."
    started=$SECONDS
    account_load
    run_dir_create
    account_prepare
    marvik_bin_stage
    image_tar_build
    read -ra _accounts <<<"${E2E_ACCOUNTS:-}"
    export E2E_ACCOUNTS="${_accounts[*]}"
    other_accounts_prepare &
    others=$!
    user_image_prepare
    wait "$others" || exit 1
    export E2E_SANDBOX=1
    e2e_log "account${E2E_ACCOUNTS:+s} prepared in $((SECONDS - started)) s${E2E_ACCOUNTS:+ (also $E2E_ACCOUNTS)}"
    # bats and the account start in a folder of the run's own.
    cd "$E2E_TMP"
    status=0
    "$@" || status=$?
    if [[ $status -ne 0 ]]; then
        e2e_log "FAILED (status $status); user manager log:"
        tail -n 50 "$E2E_MANAGER_LOG" >&2 || true
    fi
    exit "$status"
fi
