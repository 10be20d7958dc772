# shellcheck shell=bash
# Helpers for the bats files that drive marvik itself; load after helpers:
#
#   load helpers
#   load marvik_helpers
#
#   marvik_tty NAME=VALUE... -- ARGS...
#                         marvik ARGS as the account on a pseudo-terminal; each
#                         secret prompt "🔒 Enter NAME (Input hidden): " is
#                         answered with VALUE (typed once the terminal's echo is
#                         off, ended with Enter). Prints the terminal transcript
#                         (CR LF turned into LF) and returns marvik's status. The
#                         prompts must come in the order given; a prompt or an
#                         end that does not come within MARVIK_TIMEOUT ends
#                         marvik and returns 124, a hang as with marvik().
#   assert_unit_text PATH   the file at PATH holds exactly the text on stdin
#   container_field NAME GO-TEMPLATE   podman inspect of a container
#   pod_field NAME GO-TEMPLATE         podman pod inspect of a pod
#   in_container NAME CMD...           podman exec as the account
#   container_env NAME VAR...          the variables' values inside the container,
#                                      one a line (the image has no printenv)
#   unit_files           every file below /etc/containers/systemd, one a line
#   assert_not_served PORT   nothing answers on 127.0.0.1:PORT
#   marvik_setup             the setup of these files (e2e_setup)

# The driver, tests/lib/pty_run.py, types a value only once echo is off, so a
# value in the transcript was echoed by marvik itself.
marvik_tty() {
    local steps=() answer
    while [[ $# -gt 0 && "$1" != -- ]]; do
        answer=$1
        steps+=(--expect "Enter ${answer%%=*} " --type "${answer#*=}")
        shift
    done
    if [[ $# -eq 0 ]]; then
        echo "marvik_tty: NAME=VALUE... -- ARGS..." >&2
        return 2
    fi
    shift
    if [[ ! -x /usr/bin/python3 ]]; then
        echo "marvik_tty needs /usr/bin/python3 for the pseudo-terminal" >&2
        return 1
    fi
    if [[ ! -x "$MARVIK_BIN" ]]; then
        echo "marvik binary not found at ${E2E_MARVIK_SOURCE:-$MARVIK_BIN}" >&2
        return 1
    fi
    # The source as text: the user need not be able to read the repository.
    # The driver holds the limit: on the terminal marvik must stay in the foreground.
    local status=0
    as_user /usr/bin/python3 -c "$(cat "$(dirname "${BASH_SOURCE[0]}")/../lib/pty_run.py")" --timeout "$MARVIK_TIMEOUT" \
        "${steps[@]}" -- "$MARVIK_BIN" "$@" </dev/null || status=$?
    [[ $status -ne 124 ]] || note_hang "$@"
    return "$status"
}

assert_unit_text() {
    local path="$1" diffs
    [[ -f "$path" ]] || fail "no unit file at $path"
    if ! diffs="$(diff -u --label expected --label "$path" - "$path")"; then
        fail "unit file differs from what is expected:"$'\n'"$diffs"
    fi
}

container_field() { podman_user container inspect --format "$2" "$1"; }

pod_field() { podman_user pod inspect --format "$2" "$1"; }

in_container() {
    local name="$1"
    shift
    podman_user exec "$name" "$@"
}

container_env() {
    local name="$1" var script=''
    shift
    for var in "$@"; do
        [[ "$var" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || fail "container_env: bad variable name $var"
        script+="printf '%s\\n' \"\$$var\";"
    done
    podman_user exec "$name" sh -c "$script"
}

unit_files() { find /etc/containers/systemd -type f | sort; }

assert_not_served() {
    if curl -fsS --max-time 2 "http://127.0.0.1:$1/" >/dev/null 2>&1; then
        fail "something still answers on 127.0.0.1:$1"
    fi
}

marvik_setup() { e2e_setup; }

setup() { marvik_setup; }
