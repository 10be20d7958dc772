#!/usr/bin/env bats
# Leveled logging on standard error and in the log file, and the recreation
# of the log file at the start of a command.

# shellcheck disable=SC2154 # stderr and stderr_lines come from run_marvik_split
load helpers

teardown() {
    # A swapper left by a failed test ends at its next look.
    if [[ -n ${SWAPPER_PID:-} ]]; then
        touch "$TEST_DIR/stop"
        wait "$SWAPPER_PID" || true
    fi
    marvik_teardown
}

@test "the current level filters messages; file lines carry no timestamp" {
    # "delete container good,bad" logs at all three levels: the log file at
    # debug, the deleted container at info, the failed one at error. Podman's
    # text ends in a line feed, so the error message leaves an empty line.
    fake_container good
    fake_container bad
    fake_fail 'podman rm -f bad' 1 'Error: boom'
    local dbg="[DEBUG]: Log file created at $WORK/l.log"
    local inf="[INFO]: Container good deleted successfully"
    local err="[ERROR]: Failed to delete container bad: failed to delete container: Error: boom"
    # level | tags shown
    local cases=("debug|DIE" "info|IE" "error|E" "Debug|E" "warn|E" "INFO|E" "|E")
    local c level shown expected st
    for c in "${cases[@]}"; do
        level=${c%%|*}
        shown=${c#*|}
        expected=""
        [[ $shown != *D* ]] || expected+="$dbg"$'\n'
        [[ $shown != *I* ]] || expected+="$inf"$'\n'
        expected+="$err"$'\n'$'\n'
        rm -f "$WORK/l.log"
        # Captured by hand: the trailing empty line must survive.
        st=0
        marvik --log-level "$level" --logfile "$WORK/l.log" delete container good,bad \
            >"$TEST_DIR/out" 2>"$TEST_DIR/err" || st=$?
        assert_equal "$st" 1
        assert_file_empty "$TEST_DIR/out"
        # Console lines are the file lines behind a timestamp.
        assert_equal "$(mask_ts <"$TEST_DIR/err"; echo x)" "$(printf '%s' "$expected" | sed '/./s/^/TS /'; echo x)"
        assert_equal "$(cat "$WORK/l.log"; echo x)" "${expected}x"
    done
}

@test "console lines carry the local date and time of the message" {
    local before after ts
    before=$(date '+%Y/%m/%d %H:%M:%S')
    run_marvik_split --log-level debug --logfile "$WORK/t.log" configs
    after=$(date '+%Y/%m/%d %H:%M:%S')
    assert_success
    # shellcheck disable=SC2154 # set by run_marvik_split
    [[ $raw_stderr =~ ^($TIMESTAMP_RE)\ \[DEBUG\]:\ Log\ file\ created\ at\ $WORK/t.log$ ]] ||
        fail "not a console line: '$raw_stderr'"
    ts=${BASH_REMATCH[1]}
    [[ ! $ts < $before && ! $ts > $after ]] || fail "timestamp $ts is not between $before and $after"
}

@test "configs recreates the log file: empty at info, only its own line at debug" {
    # path as given | file it lands in
    local cases=(
        "$WORK/old.log|$WORK/old.log"
        "logs/deeper/run.log|$WORK/logs/deeper/run.log"
    )
    local c path file level
    for c in "${cases[@]}"; do
        path=${c%%|*}
        file=${c#*|}
        for level in info debug; do
            if [[ -d ${file%/*} ]]; then
                printf 'left over\n' >"$file"
                chown "$MARVIK_UID" "$file"
            fi
            run_marvik_split --log-level "$level" --logfile "$path" configs
            assert_success
            assert_equal "${#lines[@]}" 6
            assert_file_exist "$file"
            if [[ $level == debug ]]; then
                assert_equal "$stderr" "TS [DEBUG]: Log file created at $path"
                assert_equal "$(cat "$file"; echo x)" "[DEBUG]: Log file created at $path"$'\n'x
            else
                assert_equal "$stderr" ""
                assert_file_empty "$file"
            fi
        done
    done
    # Missing folders are created with 0777 less the umask (022); the log
    # file, which only the account reads, with 0600.
    run stat -c '%a %U' "$WORK/logs" "$WORK/logs/deeper" "$WORK/logs/deeper/run.log"
    assert_output "755 $MARVIK_USER"$'\n'"755 $MARVIK_USER"$'\n'"600 $MARVIK_USER"
}

@test "a new log file is private; a recreated or appended one keeps its mode" {
    # mode of the file before the run (- for none) | mode afterwards
    local cases=("-|600" "644|644" "640|640" "606|606" "600|600")
    local c before after args
    for c in "${cases[@]}"; do
        split_row "$c" before after
        rm -f "$WORK/m.log"
        if [[ $before != - ]]; then
            install -m "$before" -o "$MARVIK_UID" /dev/null "$WORK/m.log"
        fi
        # configs makes the file afresh; the parse error only appends to it.
        for args in "configs" "configs --no-such-option"; do
            # shellcheck disable=SC2086 # two words on purpose
            run_marvik_split --logfile "$WORK/m.log" $args
            assert_equal "$(stat -c '%a' "$WORK/m.log")" "$after"
        done
    done
}

@test "a symbolic link or a non-regular file at the log path is refused and what it names stays untouched" {
    local outside=$TEST_DIR/outside
    install -d -m 0755 "$outside"
    printf 'precious\n' >"$outside/victim"
    install -d -m 0755 "$outside/folder"
    # what stands at the log path | refusal reason
    local cases=(
        "link to a file|is a symbolic link, not a regular file"
        "link to nowhere|is a symbolic link, not a regular file"
        "link to a folder|is a symbolic link, not a regular file"
        "fifo|is not a regular file"
    )
    local c what reason who path="$WORK/x.log"
    local -A runner=([account]=run_marvik_split [root]=run_marvik_root_split)
    for c in "${cases[@]}"; do
        split_row "$c" what reason
        for who in account root; do
            rm -rf "$path"
            case $what in
            "link to a file") ln -s "$outside/victim" "$path" ;;
            "link to nowhere") ln -s "$outside/created" "$path" ;;
            "link to a folder") ln -s "$outside/folder" "$path" ;;
            fifo) mkfifo "$path" ;;
            esac
            # A command that makes the log file afresh, and one that only
            # appends to it (a parse error). The old way blocked on a fifo:
            # the runners report that as a hang.
            "${runner[$who]}" --logfile "$path" configs
            assert_failure 1
            assert_output ''
            assert_equal "$stderr" "TS [ERROR]: Failed to create log file: $path $reason"
            "${runner[$who]}" --logfile "$path" configs --bad
            assert_failure 1
            assert_equal "${stderr_lines[-1]}" "TS [ERROR]: Failed to open log file: $path $reason"

            # The link, or the fifo, is still there and nothing it names changed.
            case $what in
            fifo) [[ -p $path ]] || fail "$what: the fifo at the log path is gone" ;;
            *) [[ -L $path ]] || fail "$what: the link at the log path is gone" ;;
            esac
            assert_equal "$(cat "$outside/victim")" precious
            assert_equal "$(find "$outside" -mindepth 1 | sort | tr '\n' ' ')" "$outside/folder $outside/victim "
        done
    done
}

@test "the log file cannot be swapped for a link while root writes it" {
    # The account owns the log folder (as install makes /var/log/container).
    # Root runs a command that logs lines around a podman call per container;
    # each call is held until the account has put a link in place of the log
    # file, in turn to a root file it may not write and to a file it may not
    # create. So every round writes on after swaps, however slow the machine.
    local outside=$TEST_DIR/outside logs=$WORK/logs rounds=6 containers=4
    install -d -m 0755 "$outside"
    printf 'precious\n' >"$outside/victim"
    install -d -m 0755 -o "$MARVIK_UID" "$logs"
    local names hold
    names=$(seq -f 'c%g' -s , "$containers")
    fake_hold podman
    hold=$(fake_hold_dir podman)
    # shellcheck disable=SC2016 # expanded by the inner bash
    as_account bash -c '
        shopt -s nullglob
        cd "$1" || exit 1
        targets=("$2" "$3")
        swaps=0
        until [[ -e $5 ]]; do
            for reached in "$4"/reached.*; do
                go=$4/go.${reached##*.}
                [[ ! -e $go ]] || continue
                ln -sfn "${targets[swaps % 2]}" next.lnk && mv -Tf next.lnk run.log || exit 1
                swaps=$((swaps + 1))
                echo "$swaps" >"$6"
                : >"$go"
            done
            sleep 0.01
        done' swapper "$logs" "$outside/victim" "$outside/created" "$hold" "$TEST_DIR/stop" "$WORK/swaps" \
        </dev/null >"$TEST_DIR/swapper.out" 2>&1 3>&- &
    SWAPPER_PID=$!
    local round st before after=0
    for ((round = 1; round <= rounds; round++)); do
        # A link left at the start would only be refused (a test of its own).
        rm -f "$logs/run.log"
        before=$after
        st=0
        marvik_as_root --log-level debug --logfile "$logs/run.log" delete container "$names" \
            >"$TEST_DIR/out" 2>&1 || st=$?
        assert_equal "$st" 0
        after=$(cat "$WORK/swaps")
        ((after > before)) || fail "round $round: no swap while it ran: $(cat "$TEST_DIR/out")"
        # Root went on logging after the swaps: to the console, and to its file only.
        assert_equal "$(grep -c 'deleted successfully' "$TEST_DIR/out")" "$containers"
    done
    touch "$TEST_DIR/stop"
    st=0
    wait "$SWAPPER_PID" || st=$?
    SWAPPER_PID=
    ((st == 0)) || fail "the swapper ended with status $st: $(cat "$TEST_DIR/swapper.out")"
    # Every podman call was held, and released only after a swap.
    assert_equal "$(calls podman | wc -l)" "$after"
    assert_equal "$(find "$hold" -name 'go.*' | wc -l)" "$after"
    echo "# $rounds rounds, $after swaps" >&3
    assert_equal "$(cat "$outside/victim")" precious
    assert_equal "$(find "$outside" -mindepth 1)" "$outside/victim"
}

@test "an empty folder at the log path is replaced by the file" {
    install -d -o "$MARVIK_UID" "$WORK/dir.log"
    run_marvik_split --log-level debug --logfile "$WORK/dir.log" configs
    assert_success
    assert_file_exist "$WORK/dir.log"
    assert_equal "$(cat "$WORK/dir.log")" "[DEBUG]: Log file created at $WORK/dir.log"
}

@test "a log file that cannot be set up stops the command with its reason" {
    install -d -o "$MARVIK_UID" "$WORK/full.log"
    touch "$WORK/full.log/keep" "$WORK/plain"
    # log path | first error line (regular expression after "TS [ERROR]: ")
    local cases=(
        "$WORK/full.log|Failed to delete existing log file: .*$WORK/full.log.*"
        "/etc/containers/no/such/x.log|Failed to create directories for log file: .*/etc/containers/no.*"
        "$WORK/plain/x.log|Failed to create directories for log file: .*$WORK/plain.*"
        "/etc/containers/x.log|Failed to create log file: .*/etc/containers/x.log.*"
    )
    local c path re level
    for c in "${cases[@]}"; do
        path=${c%%|*}
        re=${c#*|}
        for level in info debug; do
            run_marvik_split --log-level "$level" --logfile "$path" configs
            assert_failure 1
            assert_output ""
            # The error line cannot reach the file either: one more line says so.
            assert_equal "${#stderr_lines[@]}" 2
            [[ ${stderr_lines[0]} =~ ^TS\ \[ERROR\]:\ ${re}$ ]] ||
                fail "--logfile $path: '${stderr_lines[0]}' does not match /$re/"
            [[ ${stderr_lines[1]} =~ ^TS\ \[ERROR\]:\ Failed\ to\ open\ log\ file:\ .*${path%/*}.* ]] ||
                fail "--logfile $path: second line '${stderr_lines[1]}'"
        done
    done
    assert_file_exist "$WORK/full.log/keep"
    assert_not_exist /etc/containers/no
    assert_not_exist /etc/containers/x.log
}
