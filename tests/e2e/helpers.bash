# shellcheck shell=bash
# Helpers for the end-to-end bats files; they run as root inside the sandbox
# that tests/e2e/run.sh sets up (never run bats on these files directly).
#
#   load helpers
#
# gives setup/teardown (each test starts from a clean account: no services,
# units, containers, pods, secrets, registry logins or pulled images) and:
#
#   as_user CMD...            run CMD as the account (clean env, cwd $E2E_WORK,
#                             stdin passed through)
#   as_user_tty PROMPT INPUT [PROMPT INPUT]... -- CMD...
#                             CMD as the account on a pseudo-terminal, typing each
#                             INPUT line once its PROMPT text has shown (secret prompts)
#   podman_user ARGS...       podman ARGS as the account
#   systemctl_user ARGS...    systemctl --user ARGS as the account
#   marvik ARGS...            $MARVIK_BIN ARGS as the account (fails clearly when
#                             the binary is missing); a run still going after
#                             MARVIK_TIMEOUT s is killed, reported and fails the test
#   daemon_reload             systemctl --user daemon-reload
#   wait_active UNIT [SECS]   wait until UNIT is "active" (default 120 s); fails
#                             with its status and the unit log otherwise
#   unit_log                  print the path of the file that collects all unit output
#   http_get PORT [PATH] [SECS]  print the body served on 127.0.0.1:PORT, retrying
#                             until it answers (default 60 s)
#   registry_login / registry_logout   podman login/logout of the account at $E2E_REGISTRY
#   user_file PATH            write stdin to PATH owned by the account (0644),
#                             creating missing folders as the account's
#   write_unit REL            user_file "$E2E_QUADLET_ROOT/REL"
#   validate_units [DIR]      dry-run the Quadlet generator over DIR (default the
#                             whole /etc/containers/systemd/users tree); fails with
#                             its message on errors, unsupported keys, or a unit
#                             file that yields no service
#   e2e_reset                 the cleanup that setup runs (callable mid-test), also
#                             of marvik's revision store
#
# The other accounts of E2E_ACCOUNTS (see run.sh), each with its own manager:
#   as_account NAME CMD...    CMD as NAME (clean env: HOME USER PATH
#                             XDG_RUNTIME_DIR; cwd its work folder; in its session scope)
#   marvik_as NAME ARGS...    marvik ARGS as NAME, under the same limit as marvik
#   account_uid NAME          its uid
#   account_work NAME         its fresh work folder of the test, $E2E_WORK/NAME
#   account_unit_log NAME     the file that collects its units' output
#   account_wait_active NAME UNIT [SECS]   wait_active for NAME's manager
# e2e_reset cleans an account that the test used through as_account, or that
# has units, Quadlet files or marvik state left: a test that makes containers
# for NAME otherwise (su, Ansible) calls account_used NAME.
#
# Extra or removed variables: as_user env K=V CMD / as_user env -u XDG_RUNTIME_DIR CMD
# (the latter makes systemctl --user fail with "Failed to connect to bus: No medium found").
#
# Variables (tests/e2e/README.md has the details):
#   E2E_USER E2E_UID E2E_GID E2E_HOME E2E_RUNTIME_DIR  the account (containeruser)
#   E2E_QUADLET_ROOT   /etc/containers/systemd/users/<uid> (0700, the account's)
#   E2E_WORK           fresh per test, the account's, cwd of as_user: put
#                      configuration documents here (BATS_TEST_TMPDIR is readable too)
#   E2E_IMAGE          localhost/busybox:latest (busybox with httpd; /www/index.html
#                      holds "marvik-e2e"; STOPSIGNAL SIGKILL)
#   E2E_REGISTRY E2E_REGISTRY_USER E2E_REGISTRY_PASSWORD   127.0.0.1:5000, testuser, testpass
#   E2E_REGISTRY_IMAGE the same image in the registry (not present locally at test start)
#   MARVIK_BIN         the binary under test, runnable by the account
#   MARVIK_TIMEOUT     seconds after which a marvik run counts as hung (300)
#   E2E_UNIT_LOG E2E_MANAGER_LOG   unit output; the manager's own messages and
#                      generator errors
#
# A file that defines its own setup/teardown must call e2e_setup/e2e_teardown.

load '/usr/lib/bats/bats-support/load'
load '/usr/lib/bats/bats-assert/load'
load '/usr/lib/bats/bats-file/load'
load '../lib/common'

# Far above any real run, also on a loaded machine.
MARVIK_TIMEOUT=${MARVIK_TIMEOUT:-300}

# shellcheck source=tests/lib/quadlet.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/quadlet.sh"

# The command prefix that switches to the account, in E2E_AS_USER.
_as_user_prefix() {
    E2E_AS_USER=(setpriv --reuid="$E2E_UID" --regid="$E2E_GID" --init-groups
        env -i HOME="$E2E_HOME" USER="$E2E_USER" LOGNAME="$E2E_USER" SHELL=/bin/bash
        PATH="$E2E_PATH" XDG_RUNTIME_DIR="$E2E_RUNTIME_DIR" LANG=C.UTF-8 TERM="${TERM:-dumb}")
}

as_user() {
    _as_user_prefix
    (
        cd "${E2E_WORK:-$E2E_HOME}" || exit 1
        exec "${E2E_AS_USER[@]}" "$@"
    )
}

# as_user_tty PROMPT INPUT [PROMPT INPUT]... -- CMD...
# Runs CMD as the account on a pseudo-terminal, answering each PROMPT (text
# that the output must show, in order) with its INPUT line only once it has
# appeared: a program that flushes pending terminal input before reading a
# secret would lose anything typed ahead. Prints the terminal output without
# carriage returns; the status is CMD's (124 when a prompt never came).
as_user_tty() {
    local prompts=() inputs=()
    while [[ $# -gt 0 && "$1" != -- ]]; do
        [[ $# -ge 2 ]] || { echo "as_user_tty: PROMPT without INPUT" >&2; return 2; }
        prompts+=("$1")
        inputs+=("$2")
        shift 2
    done
    [[ "${1:-}" == -- && $# -ge 2 ]] || { echo "as_user_tty: missing -- CMD" >&2; return 2; }
    shift
    local cmdline out="" seen="" ch next=0 status=0
    printf -v cmdline '%q ' "$@"
    _as_user_prefix
    coproc E2E_TTY {
        cd "${E2E_WORK:-$E2E_HOME}" || exit 1
        exec "${E2E_AS_USER[@]}" script -qefE never -c "$cmdline" /dev/null 2>&1
    }
    local pid="$E2E_TTY_PID" rfd="${E2E_TTY[0]}" wfd="${E2E_TTY[1]}"
    # Ends at the program's exit, or after 120 s of silence.
    while IFS= read -r -d '' -n 1 -t 120 ch <&"$rfd"; do
        out+="$ch"
        seen+="$ch"
        if [[ $next -lt ${#prompts[@]} && "$seen" == *"${prompts[next]}"* ]]; then
            printf '%s\n' "${inputs[next]}" >&"$wfd"
            next=$((next + 1))
            seen=""
        fi
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "as_user_tty: no output for 120 s, stopping: $cmdline" >&2
        kill "$pid" 2>/dev/null
    fi
    wait "$pid" || status=$?
    printf '%s' "${out//$'\r'/}"
    if [[ $next -lt ${#prompts[@]} ]]; then
        printf '\nas_user_tty: prompt never shown: %s\n' "${prompts[next]}" >&2
        [[ $status -ne 0 ]] || status=124
    fi
    return "$status"
}

podman_user() { as_user podman "$@"; }

systemctl_user() { as_user systemctl --user "$@"; }

daemon_reload() { systemctl_user daemon-reload; }

marvik() { _marvik_run as_user -- "$@"; }

marvik_as() {
    local name="$1"
    shift
    _marvik_run as_account "$name" -- "$@"
}

# _marvik_run RUNNER... -- ARGS...
# --foreground: standard input may be a terminal, and marvik stays in the
# caller's process group with it, as without the limit.
_marvik_run() {
    local runner=()
    while [[ "$1" != -- ]]; do
        runner+=("$1")
        shift
    done
    shift
    if [[ ! -x "$MARVIK_BIN" ]]; then
        echo "marvik binary not found at ${E2E_MARVIK_SOURCE:-$MARVIK_BIN}: build it (private registry 127.0.0.1:5000) or set MARVIK_BIN" >&2
        return 1
    fi
    local status=0
    "${runner[@]}" /usr/bin/timeout --foreground -k 10 "$MARVIK_TIMEOUT" "$MARVIK_BIN" "$@" || status=$?
    [[ $status -ne 124 ]] || note_hang "$@"
    return "$status"
}

# Another account's data, in E2E_A_UID E2E_A_GID E2E_A_HOME.
_account_load() {
    local line
    line="$(getent passwd "$1")" || { echo "no account $1 in the sandbox" >&2; return 1; }
    IFS=: read -r _ _ E2E_A_UID E2E_A_GID _ E2E_A_HOME _ <<<"$line"
}

account_uid() { _account_load "$1" && printf '%s\n' "$E2E_A_UID"; }

account_work() { printf '%s\n' "$E2E_WORK/$1"; }

account_unit_log() { printf '%s\n' "$E2E_TMP/units-$1.log"; }

account_used() { : >"$E2E_TMP/used.$1"; }

as_account() {
    account_used "$1"
    _as_account "$@"
}

# As as_account, without marking the account used (the reset's own calls).
_as_account() {
    local name="$1"
    shift
    _account_load "$name" || return 1
    (
        # Its manager moves a process into a new scope only from here.
        echo "$BASHPID" >"/sys/fs/cgroup/user.slice/user-$E2E_A_UID.slice/session-sandbox.scope/cgroup.procs" || exit 1
        cd "$E2E_WORK/$name" 2>/dev/null || cd "$E2E_A_HOME" || exit 1
        exec setpriv --reuid="$E2E_A_UID" --regid="$E2E_A_GID" --init-groups \
            env -i HOME="$E2E_A_HOME" USER="$name" LOGNAME="$name" SHELL=/bin/bash \
            PATH="$E2E_PATH" XDG_RUNTIME_DIR="/run/user/$E2E_A_UID" LANG=C.UTF-8 TERM="${TERM:-dumb}" "$@"
    )
}

# note_hang ARGS...: the marvik run with ARGS was killed at the limit. Said
# at once, and again by the teardown, which fails the test: a caller that
# looks only at the status might take 124 for an ordinary failure.
note_hang() {
    local msg
    printf -v msg '%q ' "$@"
    msg="marvik hung: killed after $MARVIK_TIMEOUT s: ${msg% }"
    printf '%s\n' "$msg" >&2
    printf '%s\n' "$msg" >>"$BATS_TEST_TMPDIR/marvik-hung"
}

unit_log() { printf '%s\n' "$E2E_UNIT_LOG"; }

wait_active() { _wait_active "$E2E_UNIT_LOG" as_user -- "$@"; }

account_wait_active() {
    local name="$1"
    shift
    _wait_active "$(account_unit_log "$name")" as_account "$name" -- "$@"
}

# _wait_active UNIT-LOG RUNNER... -- UNIT [SECS]
_wait_active() {
    local log="$1" runner=()
    shift
    while [[ "$1" != -- ]]; do
        runner+=("$1")
        shift
    done
    shift
    local unit="$1" secs="${2:-120}" state deadline
    deadline=$((SECONDS + secs))
    while :; do
        state="$("${runner[@]}" systemctl --user is-active "$unit" 2>/dev/null || true)"
        [[ "$state" == active ]] && return 0
        if [[ "$state" == failed || $SECONDS -ge $deadline ]]; then
            {
                echo "wait_active: $unit is '$state'"
                "${runner[@]}" systemctl --user status --no-pager "$unit" 2>&1 || true
                echo "--- unit log:"
                tail -n 40 "$log"
            } >&2
            return 1
        fi
        sleep 0.2
    done
}

http_get() {
    local port="$1" path="${2:-/}" secs="${3:-60}" deadline
    deadline=$((SECONDS + secs))
    until curl -fsS --max-time 2 "http://127.0.0.1:$port$path" 2>/dev/null; do
        if [[ $SECONDS -ge $deadline ]]; then
            echo "http_get: nothing served on 127.0.0.1:$port$path within $secs s" >&2
            curl -fsS --max-time 2 "http://127.0.0.1:$port$path" >&2 || true
            return 1
        fi
        sleep 0.2
    done
}

registry_login() {
    printf '%s' "$E2E_REGISTRY_PASSWORD" |
        podman_user login -u "$E2E_REGISTRY_USER" --password-stdin "$E2E_REGISTRY"
}

registry_logout() { podman_user logout "$E2E_REGISTRY"; }

user_file() {
    local path="$1"
    as_user mkdir -p "$(dirname "$path")"
    cat >"$path"
    chown "$E2E_UID:$E2E_GID" "$path"
    chmod 0644 "$path"
}

write_unit() { user_file "$E2E_QUADLET_ROOT/$1"; }

validate_units() {
    quadlet_validate "${1:-/etc/containers/systemd/users}"
}

# The reset of another account: as the main one's, but only where the test
# left something (its Quadlet folder is emptied here).
_account_reset() {
    local name="$1" units=() f root
    _account_load "$name" || return 1
    root="/etc/containers/systemd/users/$E2E_A_UID"
    for f in "/run/user/$E2E_A_UID"/systemd/generator/*.service; do
        [[ -e "$f" ]] && units+=("${f##*/}")
    done
    if [[ ! -e "$E2E_TMP/used.$name" && ${#units[@]} -eq 0 && ! -e "$E2E_A_HOME/.local/state/marvik" &&
        -z "$(find "$root" -mindepth 1 -print -quit 2>/dev/null)" ]]; then
        return 0
    fi
    if [[ ${#units[@]} -gt 0 ]]; then
        _as_account "$name" systemctl --user stop "${units[@]}" >/dev/null 2>&1 || true
    fi
    find "$root" -mindepth 1 -delete 2>/dev/null || true
    _as_account "$name" systemctl --user daemon-reload
    _as_account "$name" systemctl --user reset-failed >/dev/null 2>&1 || true
    # shellcheck disable=SC2016 # expanded by the account's shell
    _as_account "$name" sh -c '
        podman rm -af -t 0
        podman pod rm -af
        podman secret rm --all
        podman logout --all
        podman images --format "{{.Repository}}:{{.Tag}}" | grep -F "$1/" | xargs -r podman rmi -f
    ' _ "$E2E_REGISTRY" >/dev/null 2>&1 || true
    rm -rf --one-file-system -- "$E2E_A_HOME/.local/state/marvik"
    : >"$(account_unit_log "$name")"
    rm -f "$E2E_TMP/used.$name"
}

# Stops and forgets every generated service, removes every unit file and all
# Podman objects of the account except the base image; the same for the other
# accounts.
e2e_reset() {
    local units=() f leftovers name pids=() pid keep=() failed=0
    # The others first, all at once: below, their Quadlet folders go too.
    for name in ${E2E_ACCOUNTS:-}; do
        _account_reset "$name" &
        pids+=($!)
        keep+=(! -path "/etc/containers/systemd/users/$(account_uid "$name")")
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
    [[ $failed -eq 0 ]] || { echo "e2e_reset: resetting an account of $E2E_ACCOUNTS failed" >&2; return 1; }
    for f in "$E2E_RUNTIME_DIR"/systemd/generator/*.service; do
        [[ -e "$f" ]] && units+=("${f##*/}")
    done
    leftovers="$(find /etc/containers/systemd -mindepth 1 \
        ! -path /etc/containers/systemd/users ! -path "$E2E_QUADLET_ROOT" "${keep[@]}" -print -quit)"
    if [[ ${#units[@]} -gt 0 ]]; then
        systemctl_user stop "${units[@]}" >/dev/null 2>&1 || true
    fi
    find /etc/containers/systemd -mindepth 1 -delete
    install -d -m 0755 /etc/containers/systemd /etc/containers/systemd/users
    install -d -o "$E2E_UID" -g "$E2E_GID" -m 0700 "$E2E_QUADLET_ROOT"
    for name in ${E2E_ACCOUNTS:-}; do
        _account_load "$name"
        install -d -o "$E2E_A_UID" -g "$E2E_A_GID" -m 0700 "/etc/containers/systemd/users/$E2E_A_UID"
    done
    # A reload costs; skip it when the manager has nothing to forget.
    if [[ ${#units[@]} -gt 0 || -n "$leftovers" ]]; then
        daemon_reload
        systemctl_user reset-failed >/dev/null 2>&1 || true
    fi
    # shellcheck disable=SC2016 # expanded by the account's shell
    as_user sh -c '
        podman rm -af -t 0
        podman pod rm -af
        podman secret rm --all
        podman logout --all
        podman images --format "{{.Repository}}:{{.Tag}}" | grep -F "$1/" | xargs -r podman rmi -f
    ' _ "$E2E_REGISTRY" >/dev/null 2>&1 || true
    # Deployments are named by their document's file name: a revision of an
    # earlier test would be this one's history.
    rm -rf --one-file-system -- "$E2E_HOME/.local/state/marvik"
    : >"$E2E_UNIT_LOG"
}

e2e_setup() {
    if [[ "${E2E_SANDBOX:-}" != 1 || $EUID -ne 0 || ! "$(findmnt -n -o FSTYPE --target /etc/containers)" =~ ^(tmpfs|overlay)$ ]]; then
        fail "the end-to-end tests run only inside the sandbox: bash tests/e2e/run.sh (as root)"
    fi
    systemctl_user show -p Version >/dev/null 2>&1 ||
        fail "the user manager of $E2E_USER does not answer (see $E2E_MANAGER_LOG)"
    e2e_reset
    export E2E_WORK="$E2E_TMP/work/$BATS_TEST_NUMBER"
    install -d -o "$E2E_UID" -g "$E2E_GID" -m 0755 "$E2E_WORK"
    local name
    for name in ${E2E_ACCOUNTS:-}; do
        _account_load "$name"
        install -d -o "$E2E_A_UID" -g "$E2E_A_GID" -m 0755 "$E2E_WORK/$name"
    done
    # bats makes its temp folders root-only; let the account read what a
    # test writes into BATS_TEST_TMPDIR too.
    local d="$BATS_TEST_TMPDIR"
    while [[ "$d" == "$BATS_RUN_TMPDIR"* && "$d" != / ]]; do
        chmod o+x "$d"
        d="$(dirname "$d")"
    done
    chmod 0755 "$BATS_TEST_TMPDIR"
}

e2e_teardown() {
    # Only a failed test leaves its traces in the output.
    if [[ -z "${BATS_TEST_COMPLETED:-}" ]]; then
        {
            echo "--- services:"
            systemctl_user list-units --all --type=service --no-pager --plain 2>&1 || true
            echo "--- unit log:"
            tail -n 60 "$E2E_UNIT_LOG" 2>/dev/null || true
            echo "--- manager log:"
            tail -n 30 "$E2E_MANAGER_LOG" 2>/dev/null || true
        } >&2
    fi
    if [[ -s "$BATS_TEST_TMPDIR/marvik-hung" ]]; then
        cat "$BATS_TEST_TMPDIR/marvik-hung" >&2
        return 1
    fi
}

setup() { e2e_setup; }
teardown() { e2e_teardown; }
