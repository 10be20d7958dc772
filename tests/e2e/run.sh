#!/bin/bash
# End-to-end tier: real rootless Podman, real Quadlet generator, a real
# `systemd --user` manager of the service account and a local registry with a
# login, all inside throw-away namespaces. Run as root from anywhere:
#
#   bash tests/e2e/run.sh [BATS-FILE...]      (default: every tests/e2e/*.bats)
#   bash tests/e2e/run.sh --exec CMD...       run CMD (as root) in the sandbox instead
#
# MARVIK_BIN names the binary under test (default build/e2e/marvik, relative to
# the repository root); it should be built with the private registry setting
# pointed at 127.0.0.1:5000.
set -euo pipefail

# shellcheck source=tests/e2e/host.sh
source "$(dirname "${BASH_SOURCE[0]}")/host.sh"

started=$SECONDS
host_check

# One run at a time: the account, the registry port and the cgroup are shared.
mkdir -p "$E2E_CACHE"
exec 8>"$E2E_CACHE/.run.lock"
if ! flock -n 8; then
    e2e_log "waiting for another end-to-end run to finish"
    flock 8
fi

host_install_packages
host_prepare
quadlet="$("$E2E_LIB_QUADLET" path)" || e2e_die "cannot fetch the Quadlet generator"
e2e_log "quadlet generator: $quadlet"

cmd=()
if [[ "${1:-}" == --exec ]]; then
    shift
    [[ $# -gt 0 ]] || e2e_die "--exec needs a command"
    cmd=("$@")
    set --
fi
# bats runs in a folder of its own: relative paths are taken from here.
files=()
for f in "$@"; do
    [[ $f == /* ]] || f="$PWD/$f"
    files+=("$f")
done
if [[ ${#cmd[@]} -gt 0 ]]; then
    :
elif [[ ${#files[@]} -eq 0 ]]; then
    shopt -s nullglob
    files=("$E2E_DIR"/*.bats)
    shopt -u nullglob
fi
[[ ${#cmd[@]} -gt 0 || ${#files[@]} -gt 0 ]] || e2e_die "no .bats files in $E2E_DIR"
[[ ${#cmd[@]} -gt 0 ]] || cmd=(bats --timing --print-output-on-failure "${files[@]}")

# shellcheck disable=SC2317 # runs as the EXIT trap
cleanup() {
    local status=$?
    [[ -n "${E2E_UID:-}" ]] && cgroup_remove_tree "$E2E_CGROUP"
    registry_stop
    run_dir_remove
    e2e_log "finished in $((SECONDS - started)) s, status $status"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

run_dir_create
marvik_bin_stage
registry_start
e2e_log "prepared in $((SECONDS - started)) s"

# The account cannot enter a checkout in root's 0700 home; nothing it runs
# may start there.
cd "$E2E_TMP"
status=0
sandbox_run "${cmd[@]}" || status=$?
if [[ $status -ne 0 ]]; then
    e2e_log "FAILED (status $status); user manager log:"
    tail -n 50 "$E2E_MANAGER_LOG" >&2 || true
fi
exit "$status"
