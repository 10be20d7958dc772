#!/usr/bin/env bats
# create asks for missing secrets at the terminal: the typed value reaches
# only the standard input of `podman secret create`; every way of not getting
# a value ends the run with the terminal as it was.

load helpers
load workflow_helpers

PROMPT_PREFIX=$'\xF0\x9F\x94\x92 Enter '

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
    assert_equal "$(calls podman | tail -n 1 | cut -d' ' -f1-2)" "podman run"
    assert_equal "$(fake_container_args web | grep -oE -- '--secret=[^ ]+' | xargs)" "--secret=s_bs --secret=s_del --secret=s_eof"
}

@test "secrets: no terminal, an empty value or end of input stop the run without a secret" {
    quadlet_root_prepare
    fake_image img:1
    printf 'containers:\n  web:\n    image: img:1\n    secrets: [s1]\n' | write_config
    local prompt="${PROMPT_PREFIX}s1 (Input hidden): "

    # Standard input is not a terminal: shown at every level.
    run_marvik_split --log-level error create --config app.yaml
    assert_failure 1
    assert_equal "$output" "$prompt"
    # shellcheck disable=SC2154 # set by run --separate-stderr
    assert_equal "$stderr" "TS [ERROR]: Error reading password: inappropriate ioctl for device"
    run --separate-stderr _marvik_with_stdin "piped-secret" create --config app.yaml
    assert_failure 1
    assert_equal "$(mask_ts "$stderr")" "TS [ERROR]: Error reading password: inappropriate ioctl for device"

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

@test "secrets: a re-run whose secret prompt fails leaves the running service or container alone" {
    quadlet_root_prepare
    fake_image img:1
    # systemd mode: the unit of an earlier run with its active service.
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    run_marvik create --config app.yaml
    assert_success
    cp "$QUADLET_ROOT/web.container" "$WORK/old.container"
    printf 'containers:\n  web:\n    image: img:1\n    secrets: [s1]\n    ports: ["8080:80"]\n' | write_config
    rm -f "$FAKE_STATE/calls.log"
    run_marvik create --config app.yaml
    assert_failure 1
    assert_line --partial "Error reading password"
    refute_call_matching '^(systemctl|lsof|podman secret create)'
    assert_equal "$(fake_service_state web.service)" active
    cmp "$QUADLET_ROOT/web.container" "$WORK/old.container"

    # Direct mode: the old container stays.
    fake_container web
    rm -f "$FAKE_STATE/calls.log"
    run_marvik --withoutSystemd create --config app.yaml
    assert_failure 1
    assert_line --partial "Error reading password"
    refute_call_matching '^podman (rm|run)'
    assert fake_exists containers web
}
