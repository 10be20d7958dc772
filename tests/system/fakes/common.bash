# shellcheck shell=bash
# Sourced by each fake first thing: strict mode, call log, fault injection.
set -euo pipefail
# The fakes run as root and as the test account against one state folder.
umask 0000

FAKE_DIR="$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")"
# shellcheck source-path=SCRIPTDIR source=lib.bash
source "$FAKE_DIR/lib.bash"

if [[ -z ${FAKE_STATE:-} || ! -d $FAKE_STATE ]]; then
    echo "fake ${0##*/}: FAKE_STATE is not set or not a folder" >&2
    exit 99
fi

# Appends this call to the log; sets FAKE_CALL to its number.
fake_record() {
    local log="$FAKE_STATE/calls.log" fd0
    touch "$log" "$FAKE_STATE/calls.fd0"
    FAKE_CALL=$(($(wc -l <"$log") + 1))
    fake_quote_line "$@" >>"$log"
    fd0=$(readlink "/proc/$$/fd/0" 2>/dev/null) || fd0=closed
    printf '%s\n' "$fd0" >>"$FAKE_STATE/calls.fd0"
}

# Reads all of standard input into calls.stdin.N and prints that file's path.
fake_save_stdin() {
    local f="$FAKE_STATE/calls.stdin.$FAKE_CALL"
    cat >"$f"
    printf '%s' "$f"
}

# A call that a hold rule matches (its key is the call line or a word-wise
# prefix of it) leaves reached.N (N: its call number) in the rule's folder and
# waits there for go.N, which the test or a helper of it writes once it has
# done what must happen while the call runs. Never released, the call fails
# with status 97 after the rule's limit.
fake_hold_point() {
    local line="$*" rule key limit end
    for rule in "$FAKE_STATE"/hold/*/; do
        [[ -f $rule/key ]] || continue
        key=$(<"$rule/key")
        [[ $line == "$key" || $line == "$key "* ]] || continue
        limit=$(<"$rule/limit")
        end=$((SECONDS + limit))
        : >"$rule/reached.$FAKE_CALL"
        until [[ -e $rule/go.$FAKE_CALL ]]; do
            if ((SECONDS >= end)); then
                echo "fake ${0##*/}: call $FAKE_CALL ($line) was held $limit s and never released" |
                    tee -a "$FAKE_STATE/hold.errors" >&2
                exit 97
            fi
            sleep 0.01
        done
        return 0
    done
}

# Applies the hold rules, then the fault rule whose key is the longest
# word-wise prefix of the call line (program and arguments joined by blanks).
# Returns when none matches.
fake_fault() {
    local line="$*" rule key best="" bestlen=-1 status stream times
    fake_hold_point "$@"
    for rule in "$FAKE_STATE"/fail/*/; do
        [[ -f $rule/key ]] || continue
        key=$(<"$rule/key")
        if [[ $line == "$key" || $line == "$key "* ]] && ((${#key} > bestlen)); then
            best=$rule
            bestlen=${#key}
        fi
    done
    [[ -n $best ]] || return 0
    if [[ -f $best/times ]]; then
        times=$(<"$best/times")
        if ((times <= 1)); then
            # Used up: later calls behave normally again.
            mv "$best/key" "$best/key.used"
        else
            echo $((times - 1)) >"$best/times"
        fi
    fi
    status=$(<"$best/status")
    stream=$(<"$best/stream")
    if [[ -s $best/output ]]; then
        if [[ $stream == stdout ]]; then
            cat "$best/output"
        else
            cat "$best/output" >&2
        fi
    fi
    if [[ $status == signal:* ]]; then
        kill -s "${status#signal:}" $$
        sleep 5
    fi
    exit "$status"
}

# Object store: fake_has KIND NAME, fake_put KIND NAME [CONTENT], fake_del KIND NAME.
fake_obj() { printf '%s/%s/%s' "$FAKE_STATE" "$1" "$(fake_enc "$2")"; }
fake_has() { [[ -e $(fake_obj "$1" "$2") ]]; }
fake_put() {
    mkdir -p "$FAKE_STATE/$1"
    printf '%s' "${3:-}" >"$(fake_obj "$1" "$2")"
}
fake_del() { rm -f -- "$(fake_obj "$1" "$2")"; }
fake_names() {
    local f
    for f in "$FAKE_STATE/$1"/*; do
        [[ -e $f ]] || continue
        fake_dec "${f##*/}"
        printf '\n'
    done
}

fake_unsupported() {
    echo "fake ${0##*/}: unsupported call: ${0##*/} $*" >&2
    exit "${FAKE_UNSUPPORTED_STATUS:-99}"
}
