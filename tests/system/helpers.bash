# shellcheck shell=bash
# Loaded by every system test: sandbox checks, per-test state, running the
# binary as the test account, fake state seeding, fault injection and
# assertions on the calls that the fakes recorded. Run through run.sh.

# run --separate-stderr
bats_require_minimum_version 1.5.0

load '/usr/lib/bats/bats-support/load'
load '/usr/lib/bats/bats-assert/load'
load '/usr/lib/bats/bats-file/load'

REPO_ROOT="$(cd "$BATS_TEST_DIRNAME/../.." && pwd)"
# shellcheck source-path=SCRIPTDIR source=fakes/lib.bash
source "$BATS_TEST_DIRNAME/fakes/lib.bash"
load "$BATS_TEST_DIRNAME/../lib/common"

QUADLET_USERS=/etc/containers/systemd/users
MARVIK_USER=${MARVIK_SYSTEM_ACCOUNT:-marviksys}
MARVIK_UID=$(id -u "$MARVIK_USER" 2>/dev/null || echo "")
MARVIK_GID=$(id -g "$MARVIK_USER" 2>/dev/null || echo "")
MARVIK_HOME=$(getent passwd "$MARVIK_USER" | cut -d: -f6)
QUADLET_ROOT="$QUADLET_USERS/$MARVIK_UID"
# Extra VAR=value words for the environment of the binary; set in a test.
MARVIK_ENV=()
# A marvik run still going after this many seconds is taken for a hang: it is
# killed and the test fails saying so. Far above any real run, also on a
# loaded machine with a sanitizer build.
MARVIK_TIMEOUT=${MARVIK_TIMEOUT:-120}
# By its path: a test may give the account a PATH without it.
TIMEOUT_BIN=$(command -v timeout)

# ---------------------------------------------------------------- sandbox

# Fails unless this runs as root inside the private namespace of run.sh:
# the setup below empties /etc/containers, which must never be the host's.
marvik_sandbox_check() {
    [[ $EUID -eq 0 ]] || fail "system tests must run as root through tests/system/run.sh"
    [[ -n ${MARVIK_SYSTEM_ROOT:-} && -d $MARVIK_SYSTEM_ROOT ]] ||
        fail "MARVIK_SYSTEM_ROOT is not set: run the system tests through tests/system/run.sh"
    [[ -n $MARVIK_UID ]] || fail "test account $MARVIK_USER does not exist: run tests/system/run.sh"
    [[ -n ${MARVIK_BIN:-} && -x $MARVIK_BIN ]] || fail "MARVIK_BIN '${MARVIK_BIN:-}' is not an executable"
    [[ $(readlink /proc/self/ns/mnt) != "$(readlink /proc/1/ns/mnt)" ]] ||
        fail "not inside a private mount namespace: run tests/system/run.sh"
    local m
    for m in /etc/containers "/run/user/$MARVIK_UID" "$MARVIK_SYSTEM_ROOT"; do
        [[ $(findmnt -n -o FSTYPE --mountpoint "$m") == tmpfs ]] ||
            fail "$m is not the sandbox's private tmpfs: run tests/system/run.sh"
    done
}

# Per test: a fresh state folder for the fakes, a fresh bin folder with the
# fakes, a working folder owned by the account, an empty quadlet tree.
marvik_setup() {
    marvik_sandbox_check
    TEST_DIR=$(mktemp -d "$MARVIK_SYSTEM_ROOT/test.XXXXXX")
    chmod 0755 "$TEST_DIR"
    FAKE_STATE=$TEST_DIR/state
    FAKE_BIN=$TEST_DIR/bin
    WORK=$TEST_DIR/work
    install -d -m 0777 "$FAKE_STATE"
    install -d -m 0755 "$FAKE_BIN"
    install -d -m 0755 -o "$MARVIK_UID" -g "$MARVIK_GID" "$WORK"
    local p
    for p in podman systemctl lsof; do
        ln -s "$MARVIK_SYSTEM_ROOT/fakes/$p" "$FAKE_BIN/$p"
    done
    export FAKE_STATE FAKE_BIN WORK TEST_DIR

    find /etc/containers -mindepth 1 -delete
    install -d -m 0755 /etc/containers/systemd "$QUADLET_USERS"
    find "/run/user/$MARVIK_UID" -mindepth 1 -delete
}

marvik_teardown() {
    # Shown by bats only when the test failed.
    if [[ -s ${FAKE_STATE:-/nonexistent}/calls.log ]]; then
        echo "# fake calls:" >&2
        sed 's/^/#   /' "$FAKE_STATE/calls.log" >&2
    fi
    if [[ -s ${FAKE_STATE:-/nonexistent}/hold.errors ]]; then
        cat "$FAKE_STATE/hold.errors" >&2
    fi
    # A hang fails the test even where the caller looked only at the status.
    if [[ -s ${TEST_DIR:-/nonexistent}/hung ]]; then
        cat "$TEST_DIR/hung" >&2
        return 1
    fi
}

setup() { marvik_setup; }
teardown() { marvik_teardown; }

# ---------------------------------------------------------------- running the binary

# The environment of the account's processes: no logind here, so
# XDG_RUNTIME_DIR is set by hand; PATH puts the fakes first, then the host's
# programs without the real podman, systemctl and lsof.
_account_env() {
    _ENV=(HOME="$MARVIK_HOME" USER="$MARVIK_USER" LOGNAME="$MARVIK_USER" SHELL=/bin/bash
        PATH="$FAKE_BIN:$MARVIK_SYSTEM_ROOT/sysbin" XDG_RUNTIME_DIR="/run/user/$MARVIK_UID"
        FAKE_STATE="$FAKE_STATE" LANG=C.UTF-8 XDG_STATE_HOME="$WORK/state")
    local v
    for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
        [[ -n ${!v:-} ]] && _ENV+=("$v=${!v}")
    done
    _ENV+=("${MARVIK_ENV[@]}")
}

# as_account CMD...: runs CMD as the account in $WORK with the test environment.
as_account() {
    _account_env
    (cd "$WORK" && exec setpriv --reuid="$MARVIK_UID" --regid="$MARVIK_GID" --init-groups \
        env -i "${_ENV[@]}" "$@")
}

# as_root CMD...: the same environment but as root.
as_root() {
    _account_env
    _ENV=("${_ENV[@]/#HOME=*/HOME=/root}")
    _ENV=("${_ENV[@]/#USER=*/USER=root}")
    _ENV=("${_ENV[@]/#LOGNAME=*/LOGNAME=root}")
    (cd "$WORK" && exec env -i "${_ENV[@]}" "$@")
}

# timed RUNNER ARGS...: RUNNER (as_account, as_root or a function that calls
# one) runs the binary under `timeout` with ARGS. timeout gives it a process
# group of its own (none of these runs has a terminal) and at the limit ends
# that whole group, the fakes too. A hang is reported on standard error, noted
# for the teardown and returned as 124, also when the group had to be killed
# (timeout dies with it then: 137).
timed() {
    local runner=$1 st=0 start=$SECONDS
    shift
    "$runner" "$TIMEOUT_BIN" -k 10 "$MARVIK_TIMEOUT" "$MARVIK_BIN" "$@" || st=$?
    if ((st == 124 || (st == 137 && SECONDS - start >= MARVIK_TIMEOUT))); then
        note_hang "$@"
        st=124
    fi
    return "$st"
}

# note_hang ARGS...: the marvik run with ARGS hung.
note_hang() {
    local msg
    msg="marvik hung: killed after $MARVIK_TIMEOUT s: $(fake_quote_line "$@")"
    printf '%s\n' "$msg" >&2
    printf '%s\n' "$msg" >>"$TEST_DIR/hung"
}

# refute_hang ARGS...: after `run`, a hang of the run with ARGS fails the test.
refute_hang() {
    # shellcheck disable=SC2154 # set by run
    ((status != 124)) || fail "marvik hung: killed after $MARVIK_TIMEOUT s: $(fake_quote_line "$@")"
}

# marvik ARGS...: the binary as the account, standard input /dev/null.
marvik() { timed as_account "$@" </dev/null; }
marvik_as_root() { timed as_root "$@" </dev/null; }
_marvik_with_stdin() {
    local data=$1
    shift
    printf '%s' "$data" | timed as_account "$@"
}

# After a run: timestamps of console lines masked in $output, $lines and
# $stderr; the untouched text stays in $raw_output and $raw_stderr.
_mask_run() {
    # shellcheck disable=SC2034 # read by the tests
    raw_output=$output
    output=$(mask_ts "$output")
    lines=()
    local l
    while IFS= read -r l; do
        [[ -z $l ]] || lines+=("$l")
    done <<<"$output"
    if [[ -n ${stderr+set} ]]; then
        # shellcheck disable=SC2034 # read by the tests
        raw_stderr=$stderr
        stderr=$(mask_ts "$stderr")
        stderr_lines=()
        while IFS= read -r l; do
            [[ -z $l ]] || stderr_lines+=("$l")
        done <<<"$stderr"
    fi
}

# run_marvik ARGS...: as `run`, standard output and error together in $output.
run_marvik() {
    unset stderr
    run marvik "$@"
    refute_hang "$@"
    _mask_run
}

# run_marvik_split ARGS...: standard output in $output, standard error in $stderr.
run_marvik_split() {
    run --separate-stderr marvik "$@"
    refute_hang "$@"
    _mask_run
}

# run_marvik_root ARGS...: as run_marvik, but the binary runs as root.
run_marvik_root() {
    unset stderr
    run marvik_as_root "$@"
    refute_hang "$@"
    _mask_run
}

# run_marvik_root_split ARGS...: as run_marvik_split, but the binary runs as root.
run_marvik_root_split() {
    run --separate-stderr marvik_as_root "$@"
    refute_hang "$@"
    _mask_run
}

# run_marvik_stdin DATA ARGS...: standard input is a pipe holding DATA.
run_marvik_stdin() {
    unset stderr
    run _marvik_with_stdin "$@"
    refute_hang "${@:2}"
    _mask_run
}

# run_account_pty [--type VALUE | --send BYTES | --expect TEXT]... -- CMD...
# Runs CMD as the account, in $WORK with the test environment, on a
# pseudo-terminal (standard output and error both go to the screen, which
# lands in $output). --type waits for the hidden-input prompt and for echo to
# be off, then types VALUE and Enter; see pty_run.py. The driver, not
# `timeout`, holds the limit: on the terminal CMD must stay in the foreground.
run_account_pty() {
    local steps=()
    while [[ $# -gt 0 && $1 != -- ]]; do
        steps+=("$1")
        shift
    done
    [[ ${1:-} == -- ]] || fail "run_account_pty: missing -- before the command"
    shift
    _account_env
    unset stderr
    run bash -c 'cd "$1" && shift && exec "$@"' _ "$WORK" \
        python3 "$MARVIK_SYSTEM_ROOT/pty_run.py" --timeout "$MARVIK_TIMEOUT" "${steps[@]}" -- \
        setpriv --reuid="$MARVIK_UID" --regid="$MARVIK_GID" --init-groups \
        env -i "${_ENV[@]}" "$@"
    if ((status == 124)); then
        [[ $1 != "$MARVIK_BIN" ]] || shift
        fail "marvik hung: killed after $MARVIK_TIMEOUT s: $(fake_quote_line "$@")"$'\n'"$output"
    fi
    _mask_run
}

# run_marvik_pty [STEP...] -- ARGS...: run_account_pty with the binary.
run_marvik_pty() {
    local i
    for ((i = 1; i <= $#; i++)); do
        [[ ${!i} == -- ]] && break
    done
    ((i <= $#)) || fail "run_marvik_pty: missing -- before the arguments of marvik"
    run_account_pty "${@:1:i}" "$MARVIK_BIN" "${@:i+1}"
}

# mask_ts [TEXT]: the console lines' timestamps become "TS".
mask_ts() { mask_timestamps TS "$@"; }

# ---------------------------------------------------------------- fake state

_seed() { # KIND NAME CONTENT
    (
        umask 0000
        mkdir -p "$FAKE_STATE/$1"
        printf '%s' "$3" >"$FAKE_STATE/$1/$(fake_enc "$2")"
    )
}

fake_image() { local i; for i in "$@"; do _seed images "$i" seeded; done; }
fake_pod() { local p; for p in "$@"; do _seed pods "$p" seeded; done; }
fake_port_busy() { local p; for p in "$@"; do _seed ports "$p" busy; done; }
# fake_container NAME [POD]
fake_container() { _seed containers "$1" "$(printf 'image=seeded\npod=%s\nargs=' "${2:-}")"; }
# fake_secret NAME [VALUE]
fake_secret() { _seed secrets "$1" "${2:-seeded-value}"; }
# fake_login HOST [USER]
fake_login() { _seed logins "$1" "${2:-testuser}"; }
# fake_service UNIT [active|inactive|failed]: a unit the manager knows whatever the unit files say.
fake_service() {
    _seed seeded "$1" ""
    _seed services "$1" "${2:-inactive}"
}

# fake_unit_state UNIT STATE: the state of a unit that the fake manager
# loaded from its unit file (unlike fake_service, it goes with its file).
fake_unit_state() { _seed services "$1" "$2"; }

# fake_fail [--times N] [--stdout|--stderr] KEY STATUS [OUTPUT]
# Calls whose line (program and arguments joined by blanks) equals KEY or
# starts with KEY and a blank print OUTPUT and exit with STATUS (a number, or
# signal:NAME to die by that signal); the longest matching KEY wins. OUTPUT goes
# to standard error when STATUS is not 0, else to standard output. With
# --times N the rule applies to the next N matching calls only.
fake_fail() {
    local times="" stream=""
    while [[ $# -gt 0 ]]; do
        case $1 in
            --times) times=$2; shift 2 ;;
            --stdout) stream=stdout; shift ;;
            --stderr) stream=stderr; shift ;;
            *) break ;;
        esac
    done
    [[ $# -ge 2 ]] || fail "usage: fake_fail [--times N] [--stdout|--stderr] KEY STATUS [OUTPUT]"
    local key=$1 status=$2 out=${3:-} rule
    [[ -n $stream ]] || { [[ $status == 0 ]] && stream=stdout || stream=stderr; }
    rule=$(umask 0000 && mkdir -p "$FAKE_STATE/fail" && mktemp -d "$FAKE_STATE/fail/XXXXXX")
    chmod 0777 "$rule"
    printf '%s\n' "$key" >"$rule/key"
    printf '%s\n' "$status" >"$rule/status"
    printf '%s\n' "$stream" >"$rule/stream"
    [[ -z $out ]] || printf '%s\n' "$out" >"$rule/output"
    [[ -z $times ]] || printf '%s\n' "$times" >"$rule/times"
    chmod 0666 "$rule"/*
}

# fake_hold KEY: calls matching KEY (as with fake_fail, without the longest
# match rule) wait, once logged, until released: call N writes reached.N into
# the folder that fake_hold_dir KEY prints and goes on once go.N is there.
# One never released fails with status 97 after half of MARVIK_TIMEOUT, so
# that the message of the fake comes before marvik's hang.
fake_hold() {
    local dir
    dir=$(fake_hold_dir "$1")
    (umask 0000 && mkdir -p "$dir")
    printf '%s\n' "$1" >"$dir/key"
    printf '%s\n' "$((MARVIK_TIMEOUT / 2))" >"$dir/limit"
}
fake_hold_dir() { printf '%s/hold/%s' "$FAKE_STATE" "$(fake_enc "$1")"; }

# An unreachable user bus, as systemctl reports it without a running manager.
fake_no_bus() { fake_fail 'systemctl --user' 1 'Failed to connect to bus: No medium found'; }

# fake_remove PROG: the program cannot be found any more.
fake_remove() { rm -f -- "$FAKE_BIN/$1"; }

# fake_exists KIND NAME: KIND is pods, containers, images, secrets, logins or ports.
fake_exists() { [[ -e $FAKE_STATE/$1/$(fake_enc "$2") ]]; }
# fake_secret_value NAME: the stored bytes.
fake_secret_value() { cat -- "$FAKE_STATE/secrets/$(fake_enc "$1")"; }
# fake_service_state UNIT: active, inactive, or not-loaded.
fake_service_state() {
    local f
    f="$FAKE_STATE/services/$(fake_enc "$1")"
    if [[ -f $f ]]; then cat "$f"; else echo not-loaded; fi
}
# fake_container_args NAME: the recorded arguments of the run that made it.
fake_container_args() { sed -n 's/^args=//p' "$FAKE_STATE/containers/$(fake_enc "$1")"; }

# ---------------------------------------------------------------- recorded calls

# calls [PROG]: the call log, every call one line of %q-quoted words.
calls() {
    if [[ $# -gt 0 ]]; then
        _calls_log | grep -E "^$1( |\$)" || true
    else
        _calls_log
    fi
}
_calls_log() {
    [[ ! -f $FAKE_STATE/calls.log ]] || cat "$FAKE_STATE/calls.log"
}

# call_line PROG ARGS...: one line in the call log format.
call_line() { fake_quote_line "$@"; }

# assert_calls LINE...: the call log is exactly these lines (none: no calls).
# assert_calls - : the expected lines come from standard input.
assert_calls() {
    local expected
    if [[ $# -eq 1 && $1 == - ]]; then
        expected=$(cat)
    elif [[ $# -gt 0 ]]; then
        expected=$(printf '%s\n' "$@")
    else
        expected=""
    fi
    local actual
    actual=$(_calls_log)
    if [[ $actual != "$expected" ]]; then
        batslib_print_kv_single_or_multi 8 expected "$expected" actual "$actual" |
            batslib_decorate "fake calls differ" | fail
    fi
}

# assert_call LINE / refute_call LINE: the exact line is (not) in the call log.
assert_call() {
    _calls_log | grep -qxF -- "$1" ||
        batslib_print_kv_single_or_multi 5 call "$1" log "$(_calls_log)" | batslib_decorate "call not made" | fail
}
refute_call() {
    ! _calls_log | grep -qxF -- "$1" ||
        batslib_print_kv_single_or_multi 5 call "$1" log "$(_calls_log)" | batslib_decorate "unexpected call" | fail
}
# refute_call_matching ERE: no line of the call log matches.
refute_call_matching() {
    ! _calls_log | grep -qE -- "$1" ||
        batslib_print_kv_single_or_multi 7 pattern "$1" log "$(_calls_log)" | batslib_decorate "unexpected call" | fail
}

# call_number LINE: the number of the first call that is exactly LINE.
call_number() {
    local n
    n=$(_calls_log | grep -nxF -- "$1" | head -n 1 | cut -d: -f1)
    [[ -n $n ]] || { echo "call not made: $1" >&2; return 1; }
    echo "$n"
}

# call_args N: sets the array CALL_ARGS to the words of call N (program first).
call_args() {
    local line
    line=$(sed -n "${1}p" "$FAKE_STATE/calls.log")
    [[ -n $line ]] || { echo "no call $1" >&2; return 1; }
    # The line was written with printf %q, which eval reads back word for word.
    eval "CALL_ARGS=($line)"
}

# stdin_of N: the bytes that call N read from its standard input.
stdin_of() {
    [[ -f $FAKE_STATE/calls.stdin.$1 ]] || { echo "call $1 read no standard input" >&2; return 1; }
    cat -- "$FAKE_STATE/calls.stdin.$1"
}
# stdin_kind N: what call N had as standard input (/dev/null, pipe:[..], /dev/pts/..).
stdin_kind() { sed -n "${1}p" "$FAKE_STATE/calls.fd0"; }

# assert_secret_sent NAME VALUE: "podman secret create NAME -" was called,
# received exactly VALUE on standard input, and the secret holds it.
assert_secret_sent() {
    local n
    n=$(call_number "$(call_line podman secret create "$1" -)") || fail "no 'podman secret create $1 -' call"
    cmp -s <(printf '%s' "$2") "$FAKE_STATE/calls.stdin.$n" ||
        fail "secret $1: podman received $(od -c "$FAKE_STATE/calls.stdin.$n" | head -n 5)"
    cmp -s <(printf '%s' "$2") "$FAKE_STATE/secrets/$(fake_enc "$1")" || fail "secret $1 was not stored"
}

# refute_in_calls TEXT: TEXT occurs in no argument of any call.
refute_in_calls() {
    local n total a
    total=$(_calls_log | wc -l)
    for ((n = 1; n <= total; n++)); do
        call_args "$n"
        for a in "${CALL_ARGS[@]}"; do
            [[ $a != *"$1"* ]] || fail "call $n carries '$1': $(sed -n "${n}p" "$FAKE_STATE/calls.log")"
        done
    done
}

# ---------------------------------------------------------------- quadlet tree

# The quadlet root of the account, as the installer prepares it.
quadlet_root_prepare() { install -d -m 0755 -o "$MARVIK_UID" -g "$MARVIK_GID" "$QUADLET_ROOT"; }
# pod_folder_prepare POD: the pod folder under the quadlet root.
pod_folder_prepare() {
    quadlet_root_prepare
    install -d -m 0755 -o "$MARVIK_UID" -g "$MARVIK_GID" "$QUADLET_ROOT/$1"
}

# validate_units [DIR]: the real Quadlet generator accepts every unit under
# DIR (default the whole users folder) and makes a service of each.
validate_units() {
    local out
    out=$(bash "$REPO_ROOT/tests/lib/quadlet.sh" validate "${1:-$QUADLET_USERS}" 2>&1) ||
        fail "Quadlet generator rejected the units: $out"
}
