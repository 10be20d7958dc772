#!/usr/bin/env bats
# create asks for missing secrets at the terminal, or takes them from a
# secrets file: a value reaches only the standard input of `podman secret
# create`; every way of not getting a value ends the run with the terminal as
# it was, and without a terminal before anything changed.

load helpers
load workflow_helpers

PROMPT_PREFIX=$'\xF0\x9F\x94\x92 Enter '
SCHEMA=$REPO_ROOT/schema/marvik-report.schema.json
NO_TERMINAL='Secret s1 does not exist and standard input is not a terminal to ask for it: give its value with --secrets-file FILE (a YAML mapping of secret name to value)'

# report_is PATH=VALUE...: standard output is one report that fits the
# schema, and each PATH holds VALUE (as JSON).
report_is() {
    local paths=() want got
    for want in "$@"; do paths+=("${want%%=*}"); done
    got=$(python3 "$REPO_ROOT/tests/lib/report.py" "$SCHEMA" - "${paths[@]}" <<<"$output") ||
        fail "the report does not fit its schema: $output"
    assert_equal "$got" "$(printf '%s\n' "$@")"
}

# secrets_file NAME MODE: standard input becomes $WORK/NAME, the account's, with MODE.
secrets_file() {
    install -m "$2" -o "$MARVIK_UID" -g "$MARVIK_GID" /dev/stdin "$WORK/$1"
}

# secret_create_call NAME: the number of the last "podman secret create ... NAME -" call.
secret_create_call() {
    local n
    n=$(_calls_log | grep -nE "^podman secret create (.* )?$1 -\$" | tail -n 1 | cut -d: -f1)
    [[ -n $n ]] || fail "no 'podman secret create ... $1 -' call"
    echo "$n"
}

# assert_secret_from_file NAME VALUE: the last create of NAME had VALUE on
# its standard input and the value label on its command line; the secret
# holds VALUE.
assert_secret_from_file() {
    local n
    n=$(secret_create_call "$1")
    cmp -s <(printf '%s' "$2") "$FAKE_STATE/calls.stdin.$n" || fail "secret $1: podman received $(stdin_of "$n")"
    assert_equal "$(fake_secret_value "$1")" "$2"
    sed -n "${n}p" "$FAKE_STATE/calls.log" | grep -qE -- "--label=io\.marvik\.value-hmac=v1:[0-9a-f]{32}:[0-9a-f]{64} " ||
        fail "secret $1 was created without its value label: $(sed -n "${n}p" "$FAKE_STATE/calls.log")"
}

# refute_anywhere TEXT: TEXT is in no call's arguments, neither output
# stream, the log file nor the label key.
refute_anywhere() {
    refute_in_calls "$1"
    [[ $raw_output != *"$1"* ]] || fail "standard output carries '$1'"
    [[ ${raw_stderr:-} != *"$1"* ]] || fail "standard error carries '$1'"
    ! grep -rqF -- "$1" "$WORK/run.log" "$WORK/state" || fail "the log file or the label key carries '$1'"
}

@test "secrets: a typed secret reaches podman byte for byte, once, and nowhere else" {
    pod_folder_prepare grp
    fake_image img:1
    fake_secret api_key
    write_config <<'EOF'
pod:
  name: grp
containers:
  a:
    image: img:1
    secrets: [db_pw, api_key]
  b:
    image: img:1
    secrets: [db_pw]
EOF
    local value=$' pa ss"w\\d $HOME \'q\' \xc3\xbc;'
    run_marvik_pty --type "$value" -- --log-level debug --logfile "$WORK/run.log" create --config app.yaml
    assert_success
    assert_line "TS [DEBUG]: Secret db_pw does not exist"
    assert_line "${PROMPT_PREFIX}db_pw (Input hidden): "
    assert_line "TS [DEBUG]: Temporary Secret db_pw created successfully"
    assert_equal "$(grep -c 'Input hidden' <<<"$output")" 1
    assert_secret_sent db_pw "$value"
    [[ $(stdin_kind "$(call_number "$(call_line podman secret create db_pw -)")") == pipe:* ]] ||
        fail "the secret did not come through a pipe"
    # Never on the screen, in the log file or on a command line.
    refute_output --partial 'pa ss'
    refute grep -qF 'pa ss' "$WORK/run.log"
    refute_in_calls 'pa ss'
    assert_equal "$(calls podman | grep '^podman secret')" "$(
        call_line podman secret exists db_pw
        call_line podman secret create db_pw -
        call_line podman secret exists api_key
        call_line podman secret exists db_pw
    )"
    expected_unit a img:1 Pod=grp.pod -- db_pw api_key | assert_unit "$QUADLET_ROOT/grp/a.container"
    expected_unit b img:1 Pod=grp.pod -- db_pw | assert_unit "$QUADLET_ROOT/grp/b.container"
    validate_units
}

@test "secrets: in direct mode the prompt comes before the old container goes, so a failed prompt leaves it running" {
    fake_image img:1
    fake_container web
    printf 'containers:\n  web:\n    image: img:1\n    secrets: [s_bs, s_del, s_eof]\n' | write_config
    # Backspace as a byte, the terminal's erase key, end of input after a value.
    run_marvik_pty --type $'abX\bc' --type $'deY\x7ff' --expect 's_eof (Input hidden): ' --send $'gh\x04\x04' -- \
        --withoutSystemd create --config app.yaml
    assert_success
    assert_secret_sent s_bs abc
    assert_secret_sent s_del def
    assert_secret_sent s_eof gh
    assert_equal "$(calls podman | sed -n '2,3p;9p')" "$(
        call_line podman container exists web
        call_line podman secret exists s_bs
        call_line podman rm -f web
    )"
    # The run, then the revision's look at the image.
    assert_equal "$(calls podman | tail -n 2 | cut -d' ' -f1-2 | xargs)" "podman run podman image"
    assert_equal "$(fake_container_args web | grep -oE -- '--secret=[^ ]+' | xargs)" "--secret=s_bs --secret=s_del --secret=s_eof"
}

@test "secrets: no terminal, an empty value or end of input stop the run without a secret" {
    quadlet_root_prepare
    fake_image img:1
    printf 'containers:\n  web:\n    image: img:1\n    secrets: [s1]\n' | write_config

    # Standard input is not a terminal: one line and no prompt, at every level.
    run_marvik_split --log-level error create --config app.yaml
    assert_failure 1
    assert_equal "$output" ""
    # shellcheck disable=SC2154 # set by run --separate-stderr
    assert_equal "$stderr" "TS [ERROR]: $NO_TERMINAL"
    run --separate-stderr _marvik_with_stdin "piped-secret" create --config app.yaml
    assert_failure 1
    assert_equal "$(mask_ts "$stderr")" "TS [ERROR]: $NO_TERMINAL"

    # Enter alone; end of input at once. The missing line feed leaves the
    # error behind the prompt.
    run_marvik_pty --type '' -- --log-level error create --config app.yaml
    assert_failure 1
    assert_output --regexp "^.*Input hidden\): $TIMESTAMP_RE \[ERROR\]: No password provided\$"
    run_marvik_pty --expect 'Input hidden): ' --send $'\x04' -- create --config app.yaml
    assert_failure 1
    assert_output --regexp "^.*Input hidden\): $TIMESTAMP_RE \[ERROR\]: Error reading password: EOF\$"

    refute_call_matching '^(podman secret create|systemctl)'
    assert_equal "$(find "$QUADLET_ROOT" -mindepth 1)" ""
}

@test "secrets: a failing secret create stops the run with Podman's text" {
    fake_image img:1
    printf 'containers:\n  web:\n    image: img:1\n    secrets: [s1]\n' | write_config
    fake_fail 'podman secret create' 125 'Error: s1: secret name in use'
    run_marvik_pty --type 'value' -- --withoutSystemd create --config app.yaml
    assert_failure 1
    assert_line "TS [ERROR]: Error creating secret: exit status 125"
    assert_line "Output:"
    assert_line "Error: s1: secret name in use"
    refute_call_matching '^podman run'
}

@test "secrets: an interrupted prompt restores the terminal and creates nothing" {
    fake_image img:1
    printf 'containers:\n  web:\n    image: img:1\n    secrets: [s1]\n' | write_config
    interrupt_wrapper >"$TEST_DIR/wrapper"
    chmod 0755 "$TEST_DIR/wrapper"
    # signal | status of marvik | steps of the test
    local -a cases=("typed|130" "TERM|143" "HUP|129" "INT|130")
    local row sig want
    for row in "${cases[@]}"; do
        split_row "$row" sig want
        local -a steps=()
        [[ $sig != typed ]] || steps=(--expect ECHO-OFF --send 'half-typed' --send $'\x03')
        # shellcheck disable=SC2034 # read by _account_env
        MARVIK_ENV=(INTERRUPT_SIGNAL="$sig")
        rm -f "$FAKE_STATE/calls.log"
        run_account_pty "${steps[@]}" -- "$TEST_DIR/wrapper" "$MARVIK_BIN" --withoutSystemd create --config app.yaml
        assert_success
        assert_line "status=$want"
        assert_line "terminal: echo"
        refute_output --partial 'half-typed'
        refute_call_matching '^podman (secret create|run)'
        refute fake_exists secrets s1
    done
}

@test "secrets: without a terminal a re-run ends before the first old service or container goes, with one line, also in a dry run and in JSON" {
    quadlet_root_prepare
    fake_image img:1
    # systemd mode: the units of an earlier run with their active services.
    printf 'containers:\n  web:\n    image: img:1\n  db:\n    image: img:1\n' | write_config
    run_marvik create --config app.yaml
    assert_success
    cp "$QUADLET_ROOT/web.container" "$WORK/old.container"
    # web, first, needs no secret; db's is missing.
    printf 'containers:\n  web:\n    image: img:1\n    ports: ["8080:80"]\n  db:\n    image: img:1\n    secrets: [s1]\n' | write_config
    fake_container web
    fake_container db
    local mode out dry
    for mode in systemd direct; do
        for out in text json; do
            for dry in "" --dry-run; do
                local -a args=(--output "$out")
                [[ $mode == systemd ]] || args+=(--withoutSystemd)
                args+=(create --config app.yaml)
                [[ -z $dry ]] || args+=("$dry")
                rm -f "$FAKE_STATE/calls.log"
                run_marvik_split "${args[@]}"
                assert_failure 1
                assert_equal "$stderr" "TS [ERROR]: $NO_TERMINAL"
                if [[ $out == json ]]; then
                    report_is result='"failed"' "error.message=\"$NO_TERMINAL\"" 'error.step="checks"' changed=false
                else
                    assert_equal "$output" ""
                fi
                refute_call_matching '^(systemctl|lsof|podman (secret create|rm|stop|run|pod))'
            done
        done
    done
    assert_equal "$(fake_service_state web.service)" active
    assert_equal "$(fake_service_state db.service)" active
    cmp "$QUADLET_ROOT/web.container" "$WORK/old.container"
    assert fake_exists containers web
    assert fake_exists containers db
}

@test "secrets: with --output json the prompt goes to the terminal, and standard output holds the report alone" {
    fake_image img:1
    printf 'containers:\n  web:\n    image: img:1\n    secrets: [s1]\n' | write_config
    # Standard output to a file; the prompt's terminal is the pseudo-terminal.
    run_account_pty --type 'typed-value' -- bash -c 'exec "$@" >report.json' _ \
        "$MARVIK_BIN" --output json --withoutSystemd create --config app.yaml
    assert_success
    assert_output --partial "${PROMPT_PREFIX}s1 (Input hidden): "
    refute_output --partial 'typed-value'
    output=$(cat "$WORK/report.json")
    report_is result='"ok"' 'secrets_created=["s1"]' 'containers[0].secrets_created=["s1"]' 'secrets_replaced=[]'
    assert_secret_sent s1 typed-value
}

# Two containers with a secret each and one without; the label key in the
# test's own folder.
secret_document() {
    # shellcheck disable=SC2034 # read by _account_env
    MARVIK_ENV=(XDG_STATE_HOME="$WORK/state")
    fake_image img:1
    write_config <<'EOF2'
containers:
  web:
    image: img:1
    secrets: [db_pw]
  api:
    image: img:1
    secrets: [api_key]
  plain:
    image: img:1
EOF2
}

@test "secrets file, systemd mode: a missing secret is created, an equal one left alone, another value replaces it and restarts what uses it" {
    quadlet_root_prepare
    secret_document
    local log=(--logfile "$WORK/run.log")
    printf 'db_pw: "first pw"\napi_key: key-one\nunused_one: never-used\n' | secrets_file s.yaml 0600
    run_marvik_split "${log[@]}" --output json create --config app.yaml --secrets-file s.yaml --keep-unchanged
    assert_success
    report_is 'secrets_created=["db_pw","api_key"]' 'secrets_replaced=[]' changed=true
    assert_secret_from_file db_pw "first pw"
    assert_secret_from_file api_key key-one
    [[ $stderr == *"TS [INFO]: Warning: the secrets file gives secret unused_one, which no container of the config file uses; it is left alone"* ]] ||
        fail "no warning of the unused name: $stderr"
    refute fake_exists secrets unused_one
    [[ $stderr != *"Input hidden"* ]] || fail "a prompt was shown: $stderr"
    assert_equal "$(stat -c %a "$WORK/state/marvik/secret-label.key")" 600
    refute_anywhere "first pw"
    refute_anywhere never-used

    # The same values again: no secret is touched, every service left running.
    rm -f "$FAKE_STATE/calls.log"
    run_marvik_split "${log[@]}" --output json create --config app.yaml --secrets-file s.yaml --keep-unchanged --detailed-exitcode
    assert_success
    report_is 'secrets_created=[]' 'secrets_replaced=[]' changed=false \
        'containers[0].service.actions=["left running"]' 'containers[1].service.actions=["left running"]'
    refute_call_matching '^(podman secret (create|rm)|systemctl --user (stop|start))'

    # db_pw changes: replaced in one step, and web, whose unit is the same, restarted.
    printf 'db_pw: "second pw"\napi_key: key-one\n' | secrets_file s.yaml 0600
    rm -f "$FAKE_STATE/calls.log"
    run_marvik_split "${log[@]}" --output json create --config app.yaml --secrets-file s.yaml --keep-unchanged --detailed-exitcode
    assert_failure 2
    report_is 'secrets_created=[]' 'secrets_replaced=["db_pw"]' changed=true \
        'containers[0].unit.action="unchanged"' 'containers[0].service.actions=["stopped","started"]' \
        'containers[1].service.actions=["left running"]' 'containers[2].service.actions=["left running"]'
    assert_secret_from_file db_pw "second pw"
    _calls_log | grep -qE '^podman secret create --replace --label=[^ ]+ db_pw -$' || fail "db_pw was not replaced in one step"
    [[ $(secret_create_call db_pw) -lt $(call_number "$(call_line systemctl --user stop web.service)") ]] ||
        fail "the secret was replaced after the service went down"
    [[ $stderr == *"TS [INFO]: web uses secret db_pw, which this run replaced: restarting it"* ]] || fail "$stderr"
    refute_anywhere "second pw"

    # A Podman without secret create --replace (4.3): the old secret goes first.
    fake_fail 'podman secret create --replace' 125 'Error: unknown flag: --replace'
    printf 'db_pw: "third pw"\napi_key: key-one\n' | secrets_file s.yaml 0600
    rm -f "$FAKE_STATE/calls.log"
    run_marvik_split "${log[@]}" --output json create --config app.yaml --secrets-file s.yaml --keep-unchanged
    assert_success
    report_is 'secrets_replaced=["db_pw"]' 'containers[0].service.actions=["stopped","started"]'
    assert_equal "$(calls podman | grep '^podman secret \(create\|rm\)' | sed 's/--label=[^ ]*/LABEL/')" "$(
        call_line podman secret create --replace LABEL db_pw -
        call_line podman secret rm db_pw
        call_line podman secret create LABEL db_pw -
    )"
    assert_secret_from_file db_pw "third pw"
    refute_anywhere "third pw"
}

@test "secrets file, direct mode: created, equal left alone, another value replaced before the container that uses it runs again" {
    secret_document
    printf 'db_pw: one\napi_key: key-one\n' | secrets_file s.yaml 0600
    run_marvik_split --withoutSystemd --output json create --config app.yaml --secrets-file s.yaml
    assert_success
    report_is 'secrets_created=["db_pw","api_key"]' 'secrets_replaced=[]'
    assert_secret_from_file db_pw one

    rm -f "$FAKE_STATE/calls.log"
    run_marvik_split --withoutSystemd --output json create --config app.yaml --secrets-file s.yaml
    assert_success
    report_is 'secrets_created=[]' 'secrets_replaced=[]'
    refute_call_matching '^podman secret (create|rm)'

    printf 'db_pw: two\napi_key: key-one\n' | secrets_file s.yaml 0600
    rm -f "$FAKE_STATE/calls.log"
    run_marvik_split --withoutSystemd --output json create --config app.yaml --secrets-file s.yaml
    assert_success
    report_is 'secrets_created=[]' 'secrets_replaced=["db_pw"]' 'containers[0].removed=true'
    assert_secret_from_file db_pw two
    [[ $(secret_create_call db_pw) -lt $(call_number "$(call_line podman rm -f web)") ]] ||
        fail "the secret was replaced after the container went"
    assert_equal "$(fake_container_args web | grep -oE -- '--secret=[^ ]+')" "--secret=db_pw"
    refute_anywhere two
}

@test "secrets file: --dry-run says what it would create and replace, and changes nothing" {
    secret_document
    fake_secret api_key "old key"
    printf 'db_pw: one\napi_key: new-key\n' | secrets_file s.yaml 0600
    run_marvik_split --withoutSystemd create --config app.yaml --secrets-file s.yaml --dry-run
    assert_success
    assert_line "Would create secret db_pw"
    assert_line "Would replace secret api_key"
    refute_line --partial "Would ask for secret"
    refute_call_matching '^podman secret (create|rm)'
    refute fake_exists secrets db_pw
    assert_equal "$(fake_secret_value api_key)" "old key"
    assert_not_exist "$WORK/state/marvik/secret-label.key"
    refute_anywhere new-key
}

@test "secrets file: one that others may read or that the account does not own is refused before anything, and no value shows" {
    quadlet_root_prepare
    secret_document
    printf 'containers:\n  web:\n    image: img:1\n' | write_config app-old.yaml
    run_marvik create --config app-old.yaml
    assert_success
    printf 'db_pw: hunter2\n' >"$WORK/root.yaml"
    chmod 0644 "$WORK/root.yaml"
    ln -s root.yaml "$WORK/link.yaml"
    # file | mode | owner (account or root) | what the one line says
    local -a cases=(
        "group.yaml|0640|account|its permissions 0640 give group or others access; only its owner may have any"
        "other.yaml|0604|account|its permissions 0604 give group or others access; only its owner may have any"
        "group-x.yaml|0610|account|its permissions 0610 give group or others access; only its owner may have any"
        "root.yaml|0644|root|it belongs to user id 0, not to this account (user id $MARVIK_UID)"
        "link.yaml|0644|root|it belongs to user id 0, not to this account (user id $MARVIK_UID)"
    )
    local row file mode owner want
    for row in "${cases[@]}"; do
        split_row "$row" file mode owner want
        [[ $owner == root ]] || printf 'db_pw: hunter2\n' | secrets_file "$file" "$mode"
        rm -f "$FAKE_STATE/calls.log"
        run_marvik_split create --config app.yaml --secrets-file "$file"
        assert_failure 1
        assert_equal "$stderr" "TS [ERROR]: Secrets file $file is refused: $want"
        assert_calls
        refute_anywhere hunter2
    done
    # Standard input redirected from such a file is refused the same way.
    run --separate-stderr timed as_account create --config app.yaml --secrets-file - <"$WORK/group.yaml"
    assert_failure 1
    assert_equal "$(mask_ts "$stderr")" "TS [ERROR]: Secrets file - (standard input) is refused: its permissions 0640 give group or others access; only its owner may have any"
    # Not a mapping of texts: the place, never the value.
    printf -- '- hunter2\n' | secrets_file list.yaml 0600
    printf 'db_pw: [hunter2]\n' | secrets_file nested.yaml 0600
    run_marvik_split create --config app.yaml --secrets-file list.yaml
    assert_failure 1
    assert_equal "$stderr" "TS [ERROR]: Secrets file list.yaml: line 1, column 1: a list, not a mapping of secret name to value"
    run_marvik_split create --config app.yaml --secrets-file nested.yaml
    assert_failure 1
    assert_equal "$stderr" "TS [ERROR]: Secrets file nested.yaml: line 1, column 8: the value of secret db_pw must be a text, not a list"
    refute_anywhere hunter2
    refute_call_matching '^(systemctl|podman secret create)'
    assert_equal "$(fake_service_state web.service)" active
}

@test "secrets file: - reads the mapping from a pipe, and the prompt is never asked" {
    secret_document
    run_marvik_stdin $'db_pw: piped\napi_key: k\n' --withoutSystemd create --config app.yaml --secrets-file -
    assert_success
    assert_secret_from_file db_pw piped
    assert_secret_from_file api_key k
    refute_output --partial 'Input hidden'
    refute_in_calls piped
}
