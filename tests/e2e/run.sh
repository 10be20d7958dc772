#!/bin/bash
# End-to-end tier: the built marvik against the stack users run. Podman 5.4
# with its own Quadlet generator, crun, netavark, pasta and journald, a real
# `systemd --user` manager of the service account and a local registry with a
# login, all in the throw-away sandbox of tests/lib/sandbox.sh (a cached
# Debian 13 tree). Run as root from anywhere:
#
#   bash tests/e2e/run.sh [BATS-FILE...]      (default: every tests/e2e/*.bats)
#   bash tests/e2e/run.sh --exec CMD...       run CMD (as root) in the sandbox instead
#
# MARVIK_BIN names the binary under test (default build/e2e/marvik, relative to
# the repository root); it should be built with the private registry setting
# pointed at 127.0.0.1:5000.
#
# More accounts, each with its own user manager (as several hosts): named in
# E2E_ACCOUNTS ("fleet1 fleet2 ..."), or asked for by a chosen file with a
# line "# e2e-accounts: NAME..." (the run gets every name any file asks for).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
sandbox="$repo/tests/lib/sandbox.sh"
started=$SECONDS

e2e_log() { printf 'e2e: %s\n' "$*" >&2; }
e2e_die() {
    printf 'e2e: cannot run: %s\n' "$*" >&2
    exit 1
}

[[ $EUID -eq 0 ]] || e2e_die "must run as root (namespaces, cgroup delegation, apt)"

cmd=()
if [[ "${1:-}" == --exec ]]; then
    shift
    [[ $# -gt 0 ]] || e2e_die "--exec needs a command"
    cmd=("$@")
    set --
fi
# Relative paths are taken from here; bats runs in a folder of its own.
files=()
for f in "$@"; do
    [[ $f == /* ]] || f="$PWD/$f"
    [[ -f $f ]] || e2e_die "no such file: $f"
    files+=("$(readlink -f "$f")")
done
if [[ ${#cmd[@]} -eq 0 && ${#files[@]} -eq 0 ]]; then
    shopt -s nullglob
    files=("$repo"/tests/e2e/*.bats)
    shopt -u nullglob
    [[ ${#files[@]} -gt 0 ]] || e2e_die "no .bats files in $repo/tests/e2e"
fi
[[ ${#cmd[@]} -gt 0 ]] || cmd=(bats --timing --print-output-on-failure "${files[@]}")

accounts=()
read -ra accounts <<<"${E2E_ACCOUNTS:-}"
if [[ ${#files[@]} -gt 0 ]]; then
    while read -ra names; do
        for name in "${names[@]}"; do
            [[ " ${accounts[*]} " == *" $name "* ]] || accounts+=("$name")
        done
    done < <(sed -n 's/^# e2e-accounts://p' "${files[@]}")
fi

src="${MARVIK_BIN:-build/e2e/marvik}"
[[ "$src" == /* ]] || src="$repo/$src"
if [[ ! -f "$src" ]]; then
    [[ -z "${MARVIK_BIN:-}" ]] || e2e_die "MARVIK_BIN names no file: $src"
    e2e_log "note: no marvik binary at $src; tests that run it will fail"
fi

"$sandbox" build || e2e_die "the sandbox's tree could not be built"

# Each run has its own sandbox (own network, account storage, /etc): runs
# beside each other do not meet. Leftovers of runs killed hard go first.
cache="${SANDBOX_CACHE:-/var/cache/marvik-p5}"
for old in "$cache"/run.??????; do
    [[ -d "$old" ]] || continue
    "$sandbox" status "$old" >/dev/null 2>&1 && continue
    "$sandbox" stop "$old" >/dev/null 2>&1 && rm -rf --one-file-system -- "$old"
done
state="$(mktemp -d "$cache/run.XXXXXX")"

# shellcheck disable=SC2317 # runs as the EXIT trap
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    "$sandbox" stop "$state" >/dev/null 2>&1 || e2e_log "warning: stopping the sandbox in $state failed"
    if [[ $status -ne 0 && -d "$state/logs" ]]; then
        e2e_log "sandbox logs: $state/logs"
    else
        rm -rf --one-file-system -- "$state"
    fi
    e2e_log "finished in $((SECONDS - started)) s, status $status"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$sandbox" start "$state" --registry --accounts "${accounts[*]}" --bind "$repo:$repo:ro" ||
    e2e_die "the sandbox did not start"
[[ -f "$src" ]] && install -m 0755 "$src" "$state/share/marvik"
e2e_log "sandbox ready in $((SECONDS - started)) s"

# In the background so that a signal to this script is handled at once; the
# stop in the trap ends everything inside.
status=0
envs=(-e E2E_MARVIK_SOURCE="$src" -e TERM="${TERM:-dumb}" -e E2E_ACCOUNTS="${accounts[*]}")
[[ -f "$src" ]] && envs+=(-e MARVIK_BIN=/sandbox/share/marvik)
[[ -n "${MARVIK_TIMEOUT:-}" ]] && envs+=(-e MARVIK_TIMEOUT="$MARVIK_TIMEOUT")
# The benchmarks' choices (tools/bench-*.bats).
for v in BENCH_SIZES BENCH_TOGETHER_ONLY; do
    [[ -n "${!v:-}" ]] && envs+=(-e "$v=${!v}")
done
"$sandbox" root "$state" -C /tmp "${envs[@]}" -- bash "$repo/tests/e2e/inside.sh" "${cmd[@]}" 0<&0 &
wait $! || status=$?
exit "$status"
