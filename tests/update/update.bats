#!/usr/bin/env bats
#
# `marvik update` for real: a build whose download address is a web server on
# 127.0.0.1 replaces /usr/bin/marvik in an overlay copy of this host.

# shellcheck disable=SC2154 # stderr is set by bats' run --separate-stderr
bats_require_minimum_version 1.5.0

load helpers

setup_file() {
    update_require
    UPDATE_WEB=$(mktemp -d /tmp/marvik-update-web.XXXXXX)
    export UPDATE_WEB
    mkdir -p "$UPDATE_WEB/root/latest"
    # The new build: a small program that says which build it is.
    NEW_BUILD=$UPDATE_WEB/new-build
    printf '#!/bin/sh\necho "marvik NEW build %s"\n' "$RANDOM$RANDOM" >"$NEW_BUILD"
    chmod 0755 "$NEW_BUILD"
    export NEW_BUILD
    server_start
}

teardown_file() {
    server_stop
    local home
    for home in "$MARVIK_UPDATE_SIGNER_HOME" "$MARVIK_UPDATE_OTHER_HOME"; do
        [[ -z $home ]] || gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null || true
    done
    [[ $UPDATE_WEB != /tmp/marvik-update-web.* ]] || rm -rf "$UPDATE_WEB"
}

setup() {
    publish_clear
    server_log_clear
}

teardown() {
    sandbox_stop
    server_running || server_start
}

# assert_updated: the run succeeded and the served build took the place of
# /usr/bin/marvik as a new, executable file.
assert_updated() {
    expect_status 0
    assert_output ''
    expect_lines "$stderr" "$TIMESTAMP_RE \[INFO\]: Successfully updated marvik"
    sandbox_host cmp "$SANDBOX_MERGED/usr/bin/marvik" "$NEW_BUILD" ||
        fail "/usr/bin/marvik is not the served build"
    assert_equal "$(sandbox_host stat -c '%a %U %G' "$SANDBOX_MERGED/usr/bin/marvik")" "755 root root"
    run sandbox_run /usr/bin/marvik
    assert_output "$(sh "$NEW_BUILD")"
    # The old file's other name still holds the old build.
    sandbox_host cmp "$SANDBOX_MERGED/usr/marvik.before" "$OLD_BUILD" ||
        fail "the old file was rewritten in place instead of being replaced"
    no_leftovers
}

# assert_refused STATUS LINE-REGEX...: the run failed with the error message
# for exit status STATUS whose collected output matches the REGEXes line by
# line, and the installed build is untouched.
assert_refused() {
    local code=$1
    shift
    expect_status 1
    assert_output ''
    expect_lines "$stderr" "$TIMESTAMP_RE \[ERROR\]: Failed to update marvik: exit status $code" "Output:" "$@"
    installed_unchanged
    no_leftovers
}

@test "update replaces /usr/bin/marvik by the verified build" {
    # case | installed build | how the files are published
    local -a cases=(
        "sha256sum text line|$MARVIK_UPDATE_BIN|text"
        "sha256sum binary-mode line among other files' lines|$MARVIK_UPDATE_BIN|binary"
        "download with wget when curl is missing|$MARVIK_UPDATE_BIN|wget"
        "signed checksums|$MARVIK_UPDATE_SIGNED_BIN|signed"
    )
    local row name bin how expected
    for row in "${cases[@]}"; do
        # shellcheck disable=SC2030 # local to this test, like every case variable
        split_row "$row" name bin how
        echo "# case: $name" >&3
        publish_clear
        server_log_clear
        sandbox_with "$bin"
        publish_build
        expected=$'/latest/marvik\n/latest/marvik.sha256'
        case $how in
        text | wget) publish_sums "$(sum_of "$NEW_BUILD")  marvik" ;;
        binary) publish_sums "$(sum_of /etc/os-release) *os-release" "$(sum_of "$NEW_BUILD") *marvik" ;;
        signed)
            publish_sums "$(sum_of "$NEW_BUILD")  marvik"
            publish_signature "$MARVIK_UPDATE_SIGNER_HOME"
            expected+=$'\n/latest/marvik.sha256.asc'
            ;;
        esac
        [[ $how != wget ]] || sandbox_hide /usr/bin/curl

        update_run
        assert_updated
        assert_equal "$(server_requests)" "$expected"
    done
}

@test "a build that fails the checksum check, or whose files are missing, is not installed" {
    local port=$MARVIK_UPDATE_PORT
    local not_found='curl: \(22\) The requested URL returned error: 404'
    local mismatch=('marvik: FAILED' 'sha256sum: WARNING: 1 computed checksum did NOT match')
    local no_line='marvik.sha256 has no checksum line for marvik'
    # case | exit status | lines of the collected output (regexes, | between)
    local -a cases=(
        "tampered build|1|${mismatch[0]}|${mismatch[1]}"
        "checksum of another build|1|${mismatch[0]}|${mismatch[1]}"
        "no build published|22|$not_found"
        "no checksum file|22|$not_found"
        "empty checksum file|1|$no_line"
        "checksum file without a line for marvik|1|$no_line"
        "checksum line for the installed file's path|1|$no_line"
        "checksum line for ./marvik|1|$no_line"
        "server down|7|curl: \(7\) Failed to connect to 127\.0\.0\.1 port $port after [0-9]+ ms: Couldn't connect to server"
        "wget: no build published|8"
        "wget: server down|4"
    )
    local row name code
    local -a want
    for row in "${cases[@]}"; do
        read_case "$row"
        publish_clear
        sandbox_with "$MARVIK_UPDATE_BIN"
        local good
        good="$(sum_of "$NEW_BUILD")  marvik"
        # shellcheck disable=SC2031 # set by read_case in this test
        case $name in
        "tampered build")
            publish_build
            publish_sums "$good"
            printf 'echo injected\n' >>"$(PUB_DIR)/marvik"
            ;;
        "checksum of another build")
            publish_build
            publish_sums "$(sum_of "$MARVIK_UPDATE_BIN")  marvik"
            ;;
        "no build published") publish_sums "$good" ;;
        "no checksum file") publish_build ;;
        "empty checksum file") publish_build && publish_sums ;;
        "checksum file without a line for marvik")
            publish_build
            publish_sums "$(sum_of "$NEW_BUILD")  marvik-27.0.1"
            ;;
        "checksum line for the installed file's path")
            # Naming a file that is already there would let anything through.
            publish_build
            publish_sums "$(sum_of "$MARVIK_UPDATE_BIN")  /usr/bin/marvik"
            ;;
        "checksum line for ./marvik")
            publish_build
            publish_sums "$(sum_of "$NEW_BUILD")  ./marvik"
            ;;
        "server down") server_stop ;;
        "wget: no build published")
            publish_sums "$good"
            sandbox_hide /usr/bin/curl
            ;;
        "wget: server down")
            server_stop
            sandbox_hide /usr/bin/curl
            ;;
        esac

        update_run
        assert_refused "$code" "${want[@]}"
        server_running || server_start
    done
}

@test "the signed build installs only checksums signed by its key" {
    local good_sig=('gpgv: Signature made .*' 'gpgv: +using EDDSA key [0-9A-F]{40}'
        'gpgv: Good signature from "marvik update signer <update-test@marvik\.invalid>"')
    # case | exit status | lines of the collected output (regexes, | between)
    local -a cases=(
        "signed by another key|2|${good_sig[0]}|${good_sig[1]}|gpgv: Can't check signature: No public key"
        "no signature published|22|curl: \(22\) The requested URL returned error: 404"
        "checksums changed after signing|1|${good_sig[0]}|${good_sig[1]}|gpgv: BAD signature from \"marvik update signer <update-test@marvik\.invalid>\""
        "signature is not OpenPGP data|2|gpgv: no valid OpenPGP data found\.|gpgv: the signature could not be verified\.|Please remember that the signature file \(\.sig or \.asc\)|should be the first file given on the command line\."
        "signed checksums, tampered build|1|${good_sig[0]}|${good_sig[1]}|${good_sig[2]}|marvik: FAILED|sha256sum: WARNING: 1 computed checksum did NOT match"
    )
    local row name code
    local -a want
    for row in "${cases[@]}"; do
        read_case "$row"
        publish_clear
        sandbox_with "$MARVIK_UPDATE_SIGNED_BIN"
        publish_build
        publish_sums "$(sum_of "$NEW_BUILD")  marvik"
        # shellcheck disable=SC2031 # set by read_case in this test
        case $name in
        "signed by another key") publish_signature "$MARVIK_UPDATE_OTHER_HOME" ;;
        "no signature published") ;;
        "checksums changed after signing")
            publish_signature "$MARVIK_UPDATE_SIGNER_HOME"
            printf '%s  marvik-extra\n' "$(sum_of "$NEW_BUILD")" >>"$(PUB_DIR)/marvik.sha256"
            ;;
        "signature is not OpenPGP data")
            printf 'not a signature\n' >"$(PUB_DIR)/marvik.sha256.asc"
            ;;
        "signed checksums, tampered build")
            publish_signature "$MARVIK_UPDATE_SIGNER_HOME"
            printf 'echo injected\n' >>"$(PUB_DIR)/marvik"
            ;;
        esac

        update_run
        assert_refused "$code" "${want[@]}"
    done
}

@test "update refuses to run without effective root and downloads nothing" {
    # case | setpriv options
    local -a cases=(
        "unprivileged user|--reuid=65534 --regid=65534 --clear-groups"
        "real root, effective unprivileged|--euid=65534"
    )
    local row name opts
    for row in "${cases[@]}"; do
        split_row "$row" name opts
        echo "# case: $name" >&3
        sandbox_with "$MARVIK_UPDATE_BIN"
        publish_build
        publish_sums "$(sum_of "$NEW_BUILD")  marvik"
        server_log_clear

        # shellcheck disable=SC2086 # the options are separate words
        update_run setpriv $opts --
        expect_status 1
        assert_output ''
        expect_lines "$stderr" "$TIMESTAMP_RE \[ERROR\]: This command must be run with sudo privileges\."
        assert_equal "$(server_requests)" ''
        installed_unchanged
        no_leftovers
    done
}

@test "update reports a shell that cannot be started, with empty output" {
    sandbox_with "$MARVIK_UPDATE_BIN"
    publish_build
    publish_sums "$(sum_of "$NEW_BUILD")  marvik"
    sandbox_hide /usr/bin/sh

    update_run
    expect_status 1
    assert_output ''
    expect_lines "$stderr" \
        "$TIMESTAMP_RE \[ERROR\]: Failed to update marvik: exec: \"sh\": executable file not found in \\\$PATH" "Output:"
    installed_unchanged
    assert_equal "$(server_requests)" ''
}

@test "update --log-level error succeeds silently" {
    sandbox_with "$MARVIK_UPDATE_BIN"
    publish_build
    publish_sums "$(sum_of "$NEW_BUILD")  marvik"

    update_run -- --log-level error
    expect_status 0
    assert_output ''
    assert_equal "$stderr" ''
    sandbox_host cmp "$SANDBOX_MERGED/usr/bin/marvik" "$NEW_BUILD" ||
        fail "/usr/bin/marvik is not the served build"
}

@test "update --logfile appends to an existing log file" {
    sandbox_with "$MARVIK_UPDATE_BIN"
    printf 'an earlier line\n' | sandbox_write /var/log/marvik/update.log

    # A failed run first (nothing published), then a successful one.
    update_run -- --logfile /var/log/marvik/update.log
    expect_status 1
    update_run -- --logfile /var/log/marvik/new.log
    expect_status 1
    publish_build
    publish_sums "$(sum_of "$NEW_BUILD")  marvik"
    update_run -- --logfile /var/log/marvik/update.log
    expect_status 0

    run sandbox_file /var/log/marvik/update.log
    assert_output "an earlier line
[ERROR]: Failed to update marvik: exit status 22
Output:
curl: (22) The requested URL returned error: 404

[INFO]: Successfully updated marvik"
    # Appended to, the file keeps its mode; a new one is private.
    assert_equal "$(sandbox_host stat -c '%a' "$SANDBOX_MERGED/var/log/marvik/update.log")" 644
    assert_equal "$(sandbox_host stat -c '%a' "$SANDBOX_MERGED/var/log/marvik/new.log")" 600
}

@test "update refuses a link or a non-regular file at the log path before it downloads anything" {
    # what stands at the log path | refusal reason
    local -a cases=(
        "link to a file|is a symbolic link, not a regular file"
        "link to nowhere|is a symbolic link, not a regular file"
        "fifo|is not a regular file"
    )
    local row what reason log=/var/log/marvik/update.log
    for row in "${cases[@]}"; do
        split_row "$row" what reason
        echo "# case: $what" >&3
        sandbox_with "$MARVIK_UPDATE_BIN"
        publish_build
        publish_sums "$(sum_of "$NEW_BUILD")  marvik"
        server_log_clear
        printf 'precious\n' | sandbox_write /etc/victim
        sandbox_run -- mkdir -p /var/log/marvik
        case $what in
        "link to a file") sandbox_run -- ln -s /etc/victim "$log" ;;
        "link to nowhere") sandbox_run -- ln -s /etc/created "$log" ;;
        fifo) sandbox_run -- mkfifo "$log" ;;
        esac

        update_run timeout 10 -- --logfile "$log"
        expect_status 1
        assert_output ''
        expect_lines "$stderr" "$TIMESTAMP_RE \[ERROR\]: Failed to open log file: $log $reason"
        assert_equal "$(server_requests)" ''
        installed_unchanged
        run sandbox_file /etc/victim
        assert_output precious
        run sandbox_host test -e "$SANDBOX_MERGED/etc/created"
        assert_failure
    done
}

@test "update with a log file in a missing folder still updates and says so per message" {
    sandbox_with "$MARVIK_UPDATE_BIN"
    publish_build
    publish_sums "$(sum_of "$NEW_BUILD")  marvik"

    # A folder of this test's own naming, made sure to be absent: the host may
    # well have a /nonexistent.
    local missing=/tmp/marvik-update-missing.$$
    sandbox_host rm -rf "$SANDBOX_MERGED$missing"
    update_run -- --logfile "$missing/marvik/update.log"
    expect_status 0
    expect_lines "$stderr" "$TIMESTAMP_RE \[INFO\]: Successfully updated marvik" \
        "$TIMESTAMP_RE \[ERROR\]: Failed to open log file: .*$missing/marvik/update\.log.*"
    sandbox_host cmp "$SANDBOX_MERGED/usr/bin/marvik" "$NEW_BUILD" ||
        fail "/usr/bin/marvik is not the served build"
    run sandbox_host test -e "$SANDBOX_MERGED$missing"
    assert_failure
}

@test "a signal during update removes the download and the temporary file, then ends update by that signal" {
    # chmod of the new file is held: the download in /tmp and the temporary
    # file in /usr/bin are both there then. The signal goes to marvik alone,
    # or to its whole process group as a key typed at the terminal does.
    local -a cases=("INT|group" "TERM|group" "HUP|group" "INT|marvik" "TERM|marvik" "HUP|marvik")
    local row sig target pid held bg st tries
    for row in "${cases[@]}"; do
        split_row "$row" sig target
        echo "# case: SIG$sig to $target" >&3
        sandbox_with "$MARVIK_UPDATE_BIN"
        publish_build
        publish_sums "$(sum_of "$NEW_BUILD")  marvik"
        sandbox_stub chmod 'echo $$ >/.sandbox/held; exec sleep 120'
        # marvik leads a process group of its own, as in a terminal.
        # shellcheck disable=SC2016 # expanded by the inner bash
        sandbox_run -- bash -c 'echo $$ >/.sandbox/marvik.pid
            exec setsid env --default-signal=INT,TERM,HUP /usr/bin/marvik update' </dev/null >/dev/null 2>&1 &
        bg=$!
        tries=0
        until [[ -s $SANDBOX_DIR/state/held ]]; do
            ((tries++ < 1200)) || fail "the update never reached chmod"
            sleep 0.05
        done
        pid=$(cat "$SANDBOX_DIR/state/marvik.pid")
        held=$(cat "$SANDBOX_DIR/state/held")
        if [[ $target == group ]]; then
            kill -s "$sig" -- "-$pid"
        else
            kill -s "$sig" "$pid"
        fi
        st=0
        wait "$bg" || st=$?
        assert_equal "$st" "$((128 + $(kill -l "$sig")))"
        ! kill -0 "$held" 2>/dev/null || fail "the held step still runs after marvik ended"
        installed_unchanged
        no_leftovers
    done
}
