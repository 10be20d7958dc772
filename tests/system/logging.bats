#!/usr/bin/env bats
# Leveled logging on standard error and in the log file, and the recreation
# of the log file at the start of a command.

# shellcheck disable=SC2154 # stderr and stderr_lines come from run_marvik_split
load helpers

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
    # Missing folders are created; new files and folders get 0644 and 0777 less the umask (022).
    run stat -c '%a %U' "$WORK/logs" "$WORK/logs/deeper" "$WORK/logs/deeper/run.log"
    assert_output "755 $MARVIK_USER"$'\n'"755 $MARVIK_USER"$'\n'"644 $MARVIK_USER"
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
