# shellcheck shell=bash
#
# Helpers for the self-update tests: the download server on 127.0.0.1, the
# published files, and `marvik update` run inside a sandbox (an overlay copy
# of this host, see tests/scripts/lib/sandbox.bash) whose /usr/bin/marvik is
# one of the two update-test builds.
#
# Environment (set by tests/update/run.sh):
#   MARVIK_UPDATE_PORT         port of the builds' download address
#   MARVIK_UPDATE_BIN          build that verifies by checksum only
#   MARVIK_UPDATE_SIGNED_BIN   build that also requires a signature
#   MARVIK_UPDATE_SIGNER_HOME  GnuPG home of the key the signed build trusts
#   MARVIK_UPDATE_OTHER_HOME   GnuPG home of a key it does not know

load '/usr/lib/bats/bats-support/load'
load '/usr/lib/bats/bats-assert/load'
load '/usr/lib/bats/bats-file/load'
load '../scripts/lib/sandbox'
load '../lib/common'

# Stops the file when the harness is incomplete: these tests must not pass
# by running nothing.
update_require() {
    local missing='' name
    [[ $EUID -eq 0 ]] || missing+=" (not root: the sandbox needs overlay mounts and chroot)"
    for name in MARVIK_UPDATE_PORT MARVIK_UPDATE_BIN MARVIK_UPDATE_SIGNED_BIN \
        MARVIK_UPDATE_SIGNER_HOME MARVIK_UPDATE_OTHER_HOME; do
        [[ -n ${!name:-} ]] || missing+=" $name"
    done
    if [[ -n $missing ]]; then
        echo "update tests: run them through tests/update/run.sh; missing:$missing" >&2
        return 1
    fi
    for name in "$MARVIK_UPDATE_BIN" "$MARVIK_UPDATE_SIGNED_BIN"; do
        [[ -x $name ]] || { echo "update tests: no executable $name" >&2; return 1; }
    done
}

# --- Download server ---------------------------------------------------------

# Serves $UPDATE_WEB/root; the builds fetch .../latest/marvik and its siblings.
server_start() {
    local tries=0
    # Appending, so that server_log_clear can empty the log under the server.
    /usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$UPDATE_WEB/root" \
        "$MARVIK_UPDATE_PORT" </dev/null >>"$UPDATE_WEB/server.log" 2>&1 3>&- &
    echo $! >"$UPDATE_WEB/server.pid"
    until curl -s -o /dev/null "http://127.0.0.1:$MARVIK_UPDATE_PORT/"; do
        # A generous limit: a loaded machine may take seconds to start python.
        if ! server_running || ((tries++ > 600)); then
            echo "update tests: the download server did not come up on port $MARVIK_UPDATE_PORT:" >&2
            cat "$UPDATE_WEB/server.log" >&2
            return 1
        fi
        sleep 0.1
    done
}

server_running() {
    [[ -s $UPDATE_WEB/server.pid ]] && kill -0 "$(cat "$UPDATE_WEB/server.pid")" 2>/dev/null
}

server_stop() {
    local pid
    [[ -s $UPDATE_WEB/server.pid ]] || return 0
    pid=$(cat "$UPDATE_WEB/server.pid")
    kill "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    : >"$UPDATE_WEB/server.pid"
}

server_log_clear() {
    : >"$UPDATE_WEB/server.log"
}

# Request paths the server answered since the last clear, one a line.
server_requests() {
    sed -n 's/.*"GET \([^ ]*\) HTTP[^"]*".*/\1/p' "$UPDATE_WEB/server.log"
}

# --- Published files -----------------------------------------------------------

PUB_DIR() { echo "$UPDATE_WEB/root/latest"; }

publish_clear() {
    rm -rf "$UPDATE_WEB/root/latest"
    mkdir -p "$UPDATE_WEB/root/latest"
}

# publish_build [FILE]: the build served as marvik (default: the new build).
publish_build() {
    cp "${1:-$NEW_BUILD}" "$(PUB_DIR)/marvik"
}

sum_of() {
    sha256sum <"$1" | cut -c1-64
}

# publish_sums LINE...: marvik.sha256 with these lines.
publish_sums() {
    printf '%s\n' "$@" >"$(PUB_DIR)/marvik.sha256"
}

# publish_signature HOME: marvik.sha256.asc, signed with the key in HOME.
publish_signature() {
    gpg --homedir "$1" --batch --quiet --yes --detach-sign --armor \
        -o "$(PUB_DIR)/marvik.sha256.asc" "$(PUB_DIR)/marvik.sha256"
}

# --- The host copy --------------------------------------------------------------

# sandbox_with BIN: a fresh sandbox whose installed marvik is BIN. A second
# name for the same file shows later whether it was rewritten in place.
sandbox_with() {
    OLD_BUILD=$1
    sandbox_stop
    sandbox_start || return 1
    sandbox_write /usr/bin/marvik 0755 <"$OLD_BUILD"
    sandbox_host ln "$SANDBOX_MERGED/usr/bin/marvik" "$SANDBOX_MERGED/usr/marvik.before"
    # The real download tools must answer, not a stub.
    local curl
    curl=$(sandbox_run bash -c 'command -v curl') || true
    [[ $curl == /usr/bin/curl ]] || {
        echo "update tests: curl in the sandbox is '$curl', not the real /usr/bin/curl" >&2
        return 1
    }
}

# update_run [PREFIX...] -- [MARVIK ARGS...]: runs PREFIX /usr/bin/marvik update
# ARGS in the sandbox; sets status, output (stdout) and stderr, stderr_lines.
update_run() {
    local -a prefix=()
    while (($#)) && [[ $1 != -- ]]; do
        prefix+=("$1")
        shift
    done
    (($#)) && shift
    run --separate-stderr sandbox_run "${prefix[@]}" /usr/bin/marvik update "$@"
}

# expect_status N: the last run ended with status N; shows its stderr if not.
expect_status() {
    # shellcheck disable=SC2154 # status, output and stderr are set by bats' run
    [[ $status -eq $1 ]] ||
        fail "$(printf 'exit status %s, expected %s\nstdout:\n%s\nstderr:\n%s' "$status" "$1" "$output" "$stderr")"
}

installed_unchanged() {
    sandbox_host cmp "$SANDBOX_MERGED/usr/bin/marvik" "$OLD_BUILD" ||
        fail "/usr/bin/marvik is no longer the installed build"
}

# Neither a half-written file in /usr/bin nor the download folder is left.
no_leftovers() {
    local left
    left=$(sandbox_host find "$SANDBOX_MERGED/usr/bin" -maxdepth 1 -name '.marvik.*')
    [[ -z $left ]] || fail "temporary files left in /usr/bin: $left"
    left=$(sandbox_host find "$SANDBOX_MERGED/tmp" -mindepth 1)
    [[ -z $left ]] || fail "files left in /tmp: $left"
}

# expect_lines TEXT REGEX...: TEXT has exactly as many lines as REGEXes, and
# each line matches its (anchored, extended) REGEX.
expect_lines() {
    local text=$1 i
    shift
    local -a got=()
    [[ -z $text ]] || mapfile -t got <<<"$text"
    if ((${#got[@]} != $#)); then
        fail "$(printf 'expected %d lines, got %d:\n%s' "$#" "${#got[@]}" "$text")"
        return 1
    fi
    i=0
    for re; do
        [[ ${got[i]} =~ ^$re$ ]] ||
            { fail "$(printf 'line %d is\n  %s\nexpected /%s/\nwhole text:\n%s' "$((i + 1))" "${got[i]}" "$re" "$text")"; return 1; }
        i=$((i + 1))
    done
}

# read_case ROW: from a table row "name|exit status|output line|...", sets the
# caller's name, code and want (the output lines) and names the case.
read_case() {
    split_row "$1" -a want
    # shellcheck disable=SC2034 # name and code are the caller's
    name=${want[0]} code=${want[1]}
    want=("${want[@]:2}")
    echo "# case: $name" >&3
}
