#!/usr/bin/env bats
# create --rollback: a run that fails after it began to replace services puts
# back what was there (unit files byte for byte with their modes, previous
# services started and checked; without systemd the previous containers under
# their names), says so per pod or container and ends with status 1; one that
# succeeds leaves nothing aside. A signal in such a run ends it only after the
# host is back in one whole state.

load helpers
load workflow_helpers

web_document() { # IMAGE
    printf 'containers:\n  web:\n    image: %s\n  db:\n    image: img:1\n' "$1" | write_config
}

# One container: each systemd start waits its real 4 seconds.
web_only() { # IMAGE
    printf 'containers:\n  web:\n    image: %s\n' "$1" | write_config
}

# [DOCUMENT]: a first run of img:1 in systemd mode (web_document or
# web_only), its units then given mode 0640.
previous_units() {
    quadlet_root_prepare
    fake_image img:1 img:2
    "${1:-web_document}" img:1
    run_marvik create --config app.yaml
    assert_success
    NAMES=(web)
    [[ ! -e $QUADLET_ROOT/db.container ]] || NAMES+=(db)
    local name
    for name in "${NAMES[@]}"; do
        chmod 0640 "$QUADLET_ROOT/$name.container"
        cp -p "$QUADLET_ROOT/$name.container" "$WORK/$name.before"
    done
    rm -f "$FAKE_STATE/calls.log"
}

assert_units_as_before() {
    local name
    for name in "${NAMES[@]}"; do
        cmp "$QUADLET_ROOT/$name.container" "$WORK/$name.before"
        assert_equal "$(stat -c %a "$QUADLET_ROOT/$name.container")" 640
        assert_equal "$(fake_service_state "$name.service")" active
    done
}

@test "rollback: a failed check or start puts the previous units and services back" {
    # what fails | the run's error line | then what systemctl said
    local -a cases=(
        "check|TS [ERROR]: Failed to check if container service web is active: exit status 3. Run 'systemctl --user status web' to debug|TS [ERROR]: failed"
        "start|TS [ERROR]: Failed to start container service: exit status 1. Run 'systemctl --user status web' to debug|TS [ERROR]: Job failed"
    )
    local row what error said
    for row in "${cases[@]}"; do
        split_row "$row" what error said
        previous_units web_only
        web_only img:2
        if [[ $what == check ]]; then
            fake_fail --times 1 --stdout 'systemctl --user is-active web.service' 3 failed
        else
            fake_fail --times 1 'systemctl --user start web.service' 1 'Job failed'
        fi
        run_marvik create --config app.yaml --rollback
        assert_failure 1
        assert_line "TS [INFO]: Rolled back container web: its previous unit is back and web.service is active"
        assert_equal "${lines[-2]}" "$error"
        assert_equal "${lines[-1]}" "$said"
        assert_units_as_before
        # After the failure: this run's service stopped, the old one started.
        assert_equal "$(calls systemctl | grep -E ' (start|stop) ' | tail -n 3)" "$(
            call_line systemctl --user start web.service
            call_line systemctl --user stop web.service
            call_line systemctl --user start web.service
        )"
        rm -rf "$FAKE_STATE/fail"
    done
}

@test "rollback: without --rollback the same failure leaves the new units, as before" {
    previous_units web_only
    web_only img:2
    fake_fail --times 1 --stdout 'systemctl --user is-active web.service' 3 failed
    run_marvik create --config app.yaml
    assert_failure 1
    refute_output --partial "Rolled back"
    grep -q '^Image=img:2$' "$QUADLET_ROOT/web.container"
}

@test "rollback: a first run that fails leaves no unit behind" {
    quadlet_root_prepare
    fake_image img:1 img:2
    web_document img:2
    fake_fail --times 1 --stdout 'systemctl --user is-active web.service' 3 failed
    run_marvik create --config app.yaml --rollback
    assert_failure 1
    assert_line "TS [INFO]: Rolled back container web: removed, as it did not exist before"
    assert_line "TS [INFO]: Rolled back container db: removed, as it did not exist before"
    assert_equal "$(find "$QUADLET_ROOT" -type f | wc -l)" 0
    refute_call_matching '^systemctl --user start db'
}

@test "rollback: a pod and its member come back as one set" {
    quadlet_root_prepare
    pod_folder_prepare shop
    fake_image img:1 img:2
    printf 'pod:\n  name: shop\ncontainers:\n  web:\n    image: img:1\n' | write_config
    run_marvik create --config app.yaml
    assert_success
    cp "$QUADLET_ROOT/shop/web.container" "$WORK/web.before"
    printf 'pod:\n  name: shop\n  ports: ["8080:80"]\ncontainers:\n  web:\n    image: img:2\n' | write_config
    fake_fail --times 1 --stdout 'systemctl --user is-active web.service' 3 failed
    run_marvik create --config app.yaml --rollback
    assert_failure 1
    assert_line "TS [INFO]: Rolled back pod shop: its previous unit is back and shop-pod.service is active"
    assert_line "TS [INFO]: Rolled back container web: its previous unit is back and web.service is active"
    cmp "$QUADLET_ROOT/shop/web.container" "$WORK/web.before"
    refute grep -q PublishPort "$QUADLET_ROOT/shop/shop.pod"
    assert_equal "$(fake_service_state shop-pod.service)" active
}

@test "rollback, direct: a podman run that fails brings the previous container back; success leaves nothing aside" {
    fake_image img:1 img:2
    web_document img:1
    run_marvik --withoutSystemd create --config app.yaml
    assert_success
    web_document img:2
    fake_fail 'podman run --name=db' 125 'Error: crun: executable file not found'
    rm -f "$FAKE_STATE/calls.log"
    run_marvik --withoutSystemd create --config app.yaml --rollback
    assert_failure 1
    assert_line "TS [INFO]: Rolled back container db: the previous container is back and running"
    assert_line "TS [INFO]: Rolled back container web: the previous container is back and running"
    assert_equal "$(calls podman | grep -vE '^podman (image|container) ')" "$(
        call_line podman stop web
        call_line podman rename web web.marvik-previous
        calls podman | grep '^podman run --name=web'
        call_line podman stop db
        call_line podman rename db db.marvik-previous
        calls podman | grep '^podman run --name=db'
        call_line podman rename db.marvik-previous db
        call_line podman start db
        call_line podman rm -f web
        call_line podman rename web.marvik-previous web
        call_line podman start web
    )"
    fake_container_args web | grep -q 'img:1$'

    rm -rf "$FAKE_STATE/fail"
    run_marvik --withoutSystemd create --config app.yaml --rollback
    assert_success
    assert fake_exists containers web
    assert fake_exists containers db
    refute fake_exists containers web.marvik-previous
    refute fake_exists containers db.marvik-previous
    fake_container_args web | grep -q 'img:2$'
}

@test "rollback: SIGTERM, SIGINT or SIGHUP mid-run puts the previous state back, then ends the run by it" {
    local -a cases=("TERM|143" "INT|130" "HUP|129")
    local row sig want hold pid
    for row in "${cases[@]}"; do
        split_row "$row" sig want
        previous_units web_only
        web_only img:2
        fake_hold 'systemctl --user disable web.service'
        hold=$(fake_hold_dir 'systemctl --user disable web.service')
        marvik create --config app.yaml --rollback >"$TEST_DIR/out" 2>&1 &
        wait_until 60 "the run to take web down" compgen -G "$hold/reached.*"
        pid=$(sed -n 's/^pid \([0-9]*\) .*/\1/p' "/run/user/$MARVIK_UID/marvik.lock")
        kill -"$sig" "$pid"
        touch "$hold/go.$(basename "$(compgen -G "$hold/reached.*")" | cut -d. -f2)"
        local status=0
        wait $! || status=$?
        assert_equal "$sig: $status" "$sig: $want"
        assert_file_contains "$TEST_DIR/out" "Rolling back: Stopped by SIG$sig"
        assert_units_as_before
        rm -rf "$FAKE_STATE/hold"
    done
}
