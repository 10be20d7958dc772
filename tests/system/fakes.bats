#!/usr/bin/env bats
# The fakes themselves: the statuses and messages that marvik's tests rely on,
# run as the test account exactly as the binary runs them.

load helpers

fake() { as_account "$@" </dev/null; }

@test "fakes: every call is logged with its words quoted and its standard input kind" {
    run fake podman pod exists 'my pod'
    assert_failure 1
    run fake lsof -i :8080
    assert_failure 1
    assert_calls "podman pod exists my\\ pod" "lsof -i :8080"
    assert_equal "$(stdin_kind 1)" /dev/null
    call_args 1
    assert_equal "${CALL_ARGS[3]}" "my pod"
}

@test "fakes: podman objects exist once seeded or created, and go away when removed" {
    local kind
    for kind in pod image container secret; do
        run fake podman "$kind" exists thing
        assert_failure 1
    done
    fake_pod thing
    fake_image thing
    fake_container thing
    fake_secret thing
    for kind in pod image container secret; do
        run fake podman "$kind" exists thing
        assert_success
    done

    run fake podman rm -f thing
    assert_success
    assert_output thing
    run fake podman rm -f thing
    assert_success
    assert_output ""
    run fake podman rm thing
    assert_failure 1
    assert_output 'Error: no container with name or ID "thing" found: no such container'

    run fake podman pod rm -f thing
    assert_success
    run fake podman pod exists thing
    assert_failure 1
    run fake podman pod rm -f thing
    assert_success
}

@test "fakes: podman pull adds the image; login --get-login answers per host" {
    run fake podman pull registry.example.com/team/app:1.2
    assert_success
    assert fake_exists images registry.example.com/team/app:1.2
    run fake podman image exists registry.example.com/team/app:1.2
    assert_success

    run fake podman login --get-login registry.example.com
    assert_failure 125
    assert_output "Error: not logged into registry.example.com"
    fake_login registry.example.com alice
    run fake podman login --get-login registry.example.com
    assert_success
    assert_output alice
}

@test "fakes: secret create stores standard input byte for byte and refuses a second time" {
    local value=$' a "b" \\c $d\t'
    # shellcheck disable=SC2016 # expanded by the inner shell
    run as_account bash -c 'printf "%s" "$1" | podman secret create db_pw -' _ "$value"
    assert_success
    assert_secret_sent db_pw "$value"
    refute_in_calls '"b"'
    run as_account bash -c 'printf x | podman secret create db_pw -'
    assert_failure 125
    assert_output "Error: db_pw: secret name in use"
    run as_account bash -c 'podman secret create empty - </dev/null'
    assert_failure 125
    refute fake_exists secrets empty
}

@test "fakes: secret create --replace and --label, and an inspect that shows labels but no value" {
    run as_account bash -c 'printf old | podman secret create --label=io.marvik.value-hmac=v1:aa:bb s1 -'
    assert_success
    run fake podman secret inspect s1
    assert_success
    assert_equal "$(python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["Spec"]["Labels"])' <<<"$output")" \
        "{'io.marvik.value-hmac': 'v1:aa:bb'}"
    refute_output --partial old
    # Replaced without a label: the new value, and the old label gone.
    run as_account bash -c 'printf new | podman secret create --replace s1 -'
    assert_success
    assert_equal "$(fake_secret_value s1)" new
    run fake podman secret inspect s1
    assert_equal "$(python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["Spec"]["Labels"])' <<<"$output")" "{}"
    run fake podman secret rm s1
    assert_success
    run fake podman secret inspect s1
    assert_failure 125
}

@test "fakes: podman run records the container, honours --replace, needs its pod and secrets" {
    run fake podman run --name=web -e=A=1 --pod=mypod --restart=always -d img:1 sleep 9
    assert_failure 125
    assert_output "Error: no pod with name or ID mypod found: no such pod"
    fake_pod mypod
    run fake podman run --name=web --secret=s1 -d img:1
    assert_failure 125
    fake_secret s1
    run fake podman run --name=web -e=A=1 --pod=mypod --secret=s1 -d img:1 sleep 9
    assert_success
    assert fake_exists containers web
    assert_equal "$(fake_container_args web)" "--name=web -e=A=1 --pod=mypod --secret=s1 -d img:1 sleep 9"
    run fake podman run --name=web -d img:1
    assert_failure 125
    assert_output --partial 'the container name "web" is already in use'
    run fake podman run --name=web --replace -d img:1
    assert_success

    # Removing the pod takes its containers along; pod create --replace does too.
    run fake podman run --name=db --pod=mypod -d img:1
    run fake podman pod rm -f mypod
    refute fake_exists containers db
    assert fake_exists containers web
    run fake podman pod create --name mypod --replace -p 8080:80 --userns=keep-id
    assert_success
    run fake podman pod create --name mypod -p 8080:80
    assert_failure 125
    assert_output 'Error: adding pod to state: name "mypod" is in use: pod already exists'
}

@test "fakes: systemctl knows the services generated from the quadlet tree after a reload" {
    pod_folder_prepare mypod
    printf '[Pod]\nPodName=mypod\n' >"$QUADLET_ROOT/mypod/mypod.pod"
    printf '[Container]\nImage=x\nPod=mypod.pod\n' >"$QUADLET_ROOT/mypod/web.container"
    printf '[Container]\nImage=x\n' >"$QUADLET_ROOT/solo.container"

    run fake systemctl --user start solo.service
    assert_failure 5
    assert_output "Failed to start solo.service: Unit solo.service not found."
    run fake systemctl --user daemon-reload
    assert_success
    run fake systemctl --user is-active web.service
    assert_failure 3
    assert_output inactive

    run fake systemctl --user start mypod-pod.service
    assert_success
    run fake systemctl --user is-active web.service
    assert_success
    assert_output active
    assert_equal "$(fake_service_state solo.service)" inactive

    run fake systemctl --user stop web.service
    assert_success
    run fake systemctl --user disable web.service
    assert_success
    run fake systemctl --user stop gone.service
    assert_failure 5
    assert_output "Failed to stop gone.service: Unit gone.service not loaded."
    run fake systemctl --user disable gone.service
    assert_failure 1

    # A removed unit file drops the inactive service at the next reload.
    rm "$QUADLET_ROOT/solo.container"
    fake systemctl --user daemon-reload
    assert_equal "$(fake_service_state solo.service)" not-loaded
    fake_service other.service active
    fake systemctl --user daemon-reload
    assert_equal "$(fake_service_state other.service)" active
}

@test "fakes: a failed service outlives its unit file until reset-failed, as in systemd" {
    quadlet_root_prepare
    printf '[Container]\nImage=x\n' >"$QUADLET_ROOT/web.container"
    printf '[Container]\nImage=x\n' >"$QUADLET_ROOT/db.container"
    fake systemctl --user daemon-reload
    fake_unit_state web.service failed
    # A stop leaves a failed unit failed.
    run fake systemctl --user stop web.service
    assert_success
    assert_equal "$(fake_service_state web.service)" failed
    rm "$QUADLET_ROOT/web.container"
    fake systemctl --user daemon-reload
    assert_equal "$(fake_service_state web.service)" failed

    # Reset, a unit without its file is forgotten; one with it stays loaded.
    fake_unit_state db.service failed
    run fake systemctl --user reset-failed web.service db.service
    assert_success
    assert_output ""
    assert_equal "$(fake_service_state web.service)" not-loaded
    assert_equal "$(fake_service_state db.service)" inactive
    # A unit that is not loaded: status 1, the others are still reset.
    fake_unit_state db.service failed
    run fake systemctl --user reset-failed web.service db.service
    assert_failure 1
    assert_output "Failed to reset failed state of unit web.service: Unit web.service not loaded."
    assert_equal "$(fake_service_state db.service)" inactive
    # Without names, every failed unit.
    fake_unit_state db.service failed
    run fake systemctl --user reset-failed
    assert_success
    assert_equal "$(fake_service_state db.service)" inactive
}

@test "fakes: systemctl needs --user and a runtime folder, like on this host" {
    run fake systemctl daemon-reload
    assert_failure 1
    assert_output --partial "System has not been booted with systemd"
    # shellcheck disable=SC2034 # read by as_account
    MARVIK_ENV=(XDG_RUNTIME_DIR=)
    run fake systemctl --user daemon-reload
    assert_failure 1
    assert_output --partial "Failed to connect to bus"
}

@test "fakes: lsof reports a busy port with status 0, a free one with 1" {
    fake_port_busy 8080
    run fake lsof -i :8080
    assert_success
    assert_output --partial "TCP *:8080 (LISTEN)"
    run fake lsof -i :8081
    assert_failure 1
    assert_output ""
}

@test "fakes: fault rules match the longest word-wise prefix, can be counted and can kill" {
    fake_fail 'podman pull' 125 'Error: manifest unknown'
    fake_fail 'podman pull img:2' 0 'pulled fine'
    fake_fail --times 1 'systemctl --user is-active web.service' 0 activating
    fake_fail 'lsof' signal:KILL
    fake_service web.service active

    run fake podman pull img:1
    assert_failure 125
    assert_output 'Error: manifest unknown'
    refute fake_exists images img:1
    run fake podman pull img:2
    assert_success
    assert_output 'pulled fine'
    run fake podman pull img:20
    assert_failure 125

    run fake systemctl --user is-active web.service
    assert_success
    assert_output activating
    run fake systemctl --user is-active web.service
    assert_output active

    run fake lsof -i :1
    assert_equal "$status" 137

    fake_no_bus
    run fake systemctl --user stop web.service
    assert_failure 1
    assert_output 'Failed to connect to bus: No medium found'
}

@test "fakes: a held call waits until it is released, and fails when never released" {
    fake_hold 'podman pod exists'
    fake_pod p1
    local dir st=0
    dir=$(fake_hold_dir 'podman pod exists')
    fake podman pod exists p1 >"$TEST_DIR/out" 2>&1 3>&- &
    local held=$!
    wait_until 60 "the call to be held" test -e "$dir/reached.1"
    # It waits only for its release: nothing else moves it on.
    kill -0 "$held" || fail "the held call ended unreleased: $(cat "$TEST_DIR/out")"
    assert_not_exist "$dir/reached.2"
    : >"$dir/go.1"
    wait "$held" || st=$?
    assert_equal "$st" 0
    assert_file_empty "$TEST_DIR/out"

    # Calls of other keys pass; an unreleased one fails after the limit.
    run fake podman image exists img
    assert_failure 1
    echo 1 >"$dir/limit"
    run fake podman pod exists p1
    assert_failure 97
    assert_output "fake podman: call 3 (podman pod exists p1) was held 1 s and never released"
    assert_equal "$(cat "$FAKE_STATE/hold.errors")" "$output"
}

@test "fakes: a removed fake is not replaced by the real program" {
    fake_remove podman
    run as_account bash -c 'command -v podman'
    assert_failure
    run as_account bash -c 'command -v systemctl'
    assert_output "$FAKE_BIN/systemctl"
}

@test "helpers: timestamps are masked only when well formed" {
    assert_equal "$(mask_ts '2024/05/01 13:45:09 [INFO]: Setting up web pod')" "TS [INFO]: Setting up web pod"
    assert_equal "$(mask_ts '2024/13/01 13:45:09 [INFO]: x')" "2024/13/01 13:45:09 [INFO]: x"
    assert_equal "$(mask_ts '[INFO]: 2024/05/01 13:45:09 x')" "[INFO]: 2024/05/01 13:45:09 x"
}

@test "helpers: typed input reaches the program under a pseudo-terminal without being shown" {
    # The binary is not under test here: a shell reads the way marvik does.
    # shellcheck disable=SC2016 # expanded by the inner shell
    local reader='printf "Enter x (Input hidden): "; read -rs v; echo; [ "$v" = "pa ss\"wd" ] && echo match'
    run as_account python3 "$MARVIK_SYSTEM_ROOT/pty_run.py" --type 'pa ss"wd' -- bash -c "$reader"
    assert_success
    assert_output $'Enter x (Input hidden): \nmatch'
    # The terminal shows what is typed while echo is on...
    run as_account python3 "$MARVIK_SYSTEM_ROOT/pty_run.py" --expect 'Enter x (Input hidden): ' \
        --send $'pa ss"wd\n' -- bash -c "${reader/read -rs/read -r}"
    assert_success
    assert_output --partial 'pa ss'
    # ...so --type never types then: it waits for echo off until the limit.
    run as_account python3 "$MARVIK_SYSTEM_ROOT/pty_run.py" --timeout 2 --type 'pa ss"wd' -- \
        bash -c "${reader/read -rs/read -r}"
    assert_failure 124
    assert_output --partial 'pty_run: timed out after 2 s waiting for '
    refute_output --partial 'pa ss'
    # A command that ends before the prompt is no hang.
    run as_account python3 "$MARVIK_SYSTEM_ROOT/pty_run.py" --type 'pa ss"wd' -- bash -c 'echo bye'
    assert_failure 125
    assert_output $'bye\npty_run: the command ended while waiting for \'(Input hidden): \''
}
