# shellcheck shell=bash
# Helpers shared by the create, unit, pod, delete and direct-mode tests:
# configuration files, exact unit file checks, expected call lists.
# Loaded after helpers.bash.

# Fixed settings of the build under test.
# shellcheck disable=SC2034 # read by the test files
REGISTRY_HOST=registry.example.com
# shellcheck disable=SC2034
REGISTRY_HELP_URL=https://docs.example.com/marvik/registry-login
# shellcheck disable=SC2034
BUS_HELP_URL=https://docs.example.com/marvik/user-bus
# How systemctl of systemd 254 and later says that no user manager can be
# reached (older ones: "Failed to connect to bus: ...").
# shellcheck disable=SC2016,SC2034 # systemctl's own words, not expansions
BUS_UNREACHABLE_254='Failed to connect to user scope bus via local transport: $DBUS_SESSION_BUS_ADDRESS and $XDG_RUNTIME_DIR not defined (consider using --machine=<user>@.host --user to connect to bus of other user)'

# bus_hint: the error lines that follow what systemctl said when it cannot
# reach the account's manager.
bus_hint() {
    echo "TS [ERROR]: The service manager of this account cannot be reached: run marvik in a login session of the account, or enable lingering for it (as root: loginctl enable-linger $MARVIK_UID) and set XDG_RUNTIME_DIR=/run/user/$MARVIK_UID"
    echo "TS [ERROR]: See $BUS_HELP_URL"
}

# Why a container or pod name is refused: podman's name rule.
# shellcheck disable=SC2034 # read by the test files
NAME_RULE='it must not be empty, "." or ".." and must not contain "/"; it must begin with a letter or a digit and hold only letters, digits, "_", "." and "-"'

# write_config [NAME]: standard input becomes $WORK/NAME (default app.yaml),
# owned by the account so that its init commands may rewrite it.
write_config() {
    local f="$WORK/${1:-app.yaml}"
    cat >"$f"
    chown "$MARVIK_UID:$MARVIK_GID" "$f"
}

# assert_file_text PATH: the file holds exactly the bytes on standard input.
assert_file_text() {
    local expected
    expected=$(cat; echo x)
    expected=${expected%x}
    [[ -f $1 ]] || fail "no file $1"
    local actual
    actual=$(cat -- "$1"; echo x)
    actual=${actual%x}
    if [[ $actual != "$expected" ]]; then
        batslib_print_kv_single_or_multi 8 expected "$expected" actual "$actual" |
            batslib_decorate "file $1 differs" | fail
    fi
}

# masked_mode MODE: MODE (octal) reduced by the file-creation mask that the
# account's processes inherit from this one.
masked_mode() { printf '%o' $((8#$1 & ~8#$(umask))); }

# assert_unit PATH [MODE]: as assert_file_text, plus the unit is a regular
# file with MODE (default 600: units may carry secrets as env values, and only
# the account and its generator read them) owned by the account.
assert_unit() {
    assert_file_text "$1"
    local meta
    meta=$(stat -c '%F %a %u' -- "$1")
    assert_equal "$meta" "regular file ${2:-600} $MARVIK_UID"
}

# refute_temp_files DIR: no temporary file left beside the units.
refute_temp_files() {
    local left
    left=$(find "$1" -name '.*' -type f)
    [[ -z $left ]] || fail "temporary files left: $left"
}

# assert_out: $output (timestamps masked) is exactly standard input.
assert_out() {
    local expected
    expected=$(cat)
    assert_output "$expected"
}

# takedown_calls NAME: the calls that take the active unit NAME.service down.
takedown_calls() {
    call_line systemctl --user stop "$1.service"
    call_line systemctl --user disable "$1.service"
    call_line systemctl --user daemon-reload
}

# The calls of a standalone container service start and its check.
start_calls() {
    call_line systemctl --user start "$1.service"
    call_line systemctl --user is-active "$1.service"
}

# users_folder_writable: the account may create its quadlet root itself.
users_folder_writable() { chmod 0777 "$QUADLET_USERS"; }

# expected_unit NAME IMAGE [LINE...] [-- SECRET...]: the text of a container
# unit whose lines between "Timezone=" and "Label=RUNNING_IN_SYSTEMD=true" are
# the LINEs, followed by one "Secret=" line per SECRET.
expected_unit() {
    local name=$1 image=$2 l
    shift 2
    printf '[Container]\nContainerName=%s\nEnvironment=CONTAINER_NAME='\''%s'\''\nImage=%s\nTimezone=Europe/Berlin\n' \
        "$name" "$name" "$image"
    while [[ $# -gt 0 && $1 != -- ]]; do
        printf '%s\n' "$1"
        shift
    done
    printf 'Label=RUNNING_IN_SYSTEMD=true\n'
    [[ $# -eq 0 ]] || shift
    for l in "$@"; do printf 'Secret=%s\n' "$l"; done
    printf '\n[Install]\nWantedBy=default.target\n'
}

# A shell for the pseudo-terminal that runs marvik (its arguments) in the
# foreground, prints ECHO-OFF once the terminal's echo is off, sends
# $INTERRUPT_SIGNAL to marvik then (unless it is "typed": the test types the
# interrupt key), and afterwards prints marvik's status and the echo setting.
interrupt_wrapper() {
    cat <<'WRAPPER'
#!/bin/bash
pidfile=$(mktemp)
trap : INT
(
    until stty -a </dev/tty | tr ' ;' '\n\n' | grep -qx -- -echo; do sleep 0.05; done
    echo ECHO-OFF
    if [[ $INTERRUPT_SIGNAL != typed ]]; then
        kill -s "$INTERRUPT_SIGNAL" "$(cat "$pidfile")"
    fi
) &
(echo "$BASHPID" >"$pidfile" && exec "$@")
status=$?
wait
rm -f "$pidfile"
echo "status=$status"
echo "terminal: $(stty -a </dev/tty | tr ' ;' '\n\n' | grep -x -- '-\?echo')"
WRAPPER
}
