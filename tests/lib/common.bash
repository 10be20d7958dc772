# What every bats tier shares: the timestamp of the tool's console lines and
# the readers of table rows and cells. Load it with
#   load "$BATS_TEST_DIRNAME/../lib/common"
# The pseudo-terminal driver beside it, pty_run.py, is a program of its own.

# "YYYY/MM/DD HH:MM:SS", the start of every console line of marvik.
TIMESTAMP_RE='[0-9]{4}/(0[1-9]|1[0-2])/(0[1-9]|[12][0-9]|3[01]) ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]'

# mask_timestamps [WORD] [TEXT]: the timestamp at the start of each line
# becomes WORD (default TS). Reads standard input without TEXT. A malformed
# date or time is left alone, so an exact comparison catches it.
mask_timestamps() {
    local word=${1:-TS}
    if [[ $# -gt 1 ]]; then
        printf '%s\n' "$2" | sed -E "s#^$TIMESTAMP_RE #$word #"
    else
        sed -E "s#^$TIMESTAMP_RE #$word #"
    fi
}

# split_row ROW [read options] NAME...: splits a table row at "|" into the
# caller's variables, the last taking the rest (read -r semantics; -a NAME for
# an array).
split_row() {
    local _split_row_text=$1
    shift
    IFS='|' read -r "$@" <<<"$_split_row_text"
}

# cell_lines CELL [PREFIX]: the lines of a table cell that joins them with
# ";;", one a line, each after PREFIX; an empty cell gives none.
cell_lines() {
    # PREFIX through the environment: awk -v would decode its backslashes.
    _cell_lines_prefix=${2:-} awk 'BEGIN { RS = ";;" } { sub(/\n$/, "") } $0 != "" { print ENVIRON["_cell_lines_prefix"] $0 }' <<<"$1"
}

# wait_until SECS WHAT CMD...: runs CMD until it succeeds. A wait for another
# process, never a pause in place of one: SECS only bounds it, so make it
# generous. After SECS s of failures it says so (naming WHAT) and returns 1.
wait_until() {
    local secs=$1 what=$2 end
    shift 2
    end=$((SECONDS + secs))
    until "$@"; do
        if ((SECONDS >= end)); then
            echo "timed out after $secs s waiting for $what" >&2
            return 1
        fi
        sleep 0.02
    done
}
